"""Two clerks' windows on one register change rows, one of them the same, and
save one after the other. The second Save writes the rows nobody else
changed, names the row both changed with both texts and keeps this window's
text; Ctrl+Z gives back the table before the refresh, and a second Save
writes the kept row."""
from register_cluster import (edit, expect_register, expect_rows, listed, no_box, opened, register_session,
                              rows_of, save)

IVANOVA = ("Иванова", "Минск", 9, 8, 7, 8.5)
PETROVA = ("Петрова", "Гродно", 6, 7, 8, 7.5)
SIDOROV = ("Сидоров", "Брест", 5, 5, 6, 6.0)
KOZLOV = ("Козлов", "Витебск", 10, 9, 9, 9.5)


def moved(applicant, address):
    return (applicant[0], address) + applicant[2:]


def test(clerks):
    cluster = clerks.cluster
    cluster.create_table([IVANOVA, PETROVA, SIDOROV, KOZLOV])
    first = clerks.start()
    opened(first)
    second = clerks.start()
    opened(second)
    read = rows_of([IVANOVA, PETROVA, SIDOROV, KOZLOV])
    expect_rows(first, read)
    expect_rows(second, read)

    # The first clerk changes rows 1 and 2, the second rows 2 and 4.
    edit(first, 2, 1, "Пинск")
    edit(first, 2, 2, "Лида")
    edit(second, 2, 2, "Витебск")
    edit(second, 1, 4, "Козлова")
    kozlova = ("Козлова",) + KOZLOV[1:]

    assert save(first, clerks.register) is None
    by_first = rows_of([moved(IVANOVA, "Пинск"), moved(PETROVA, "Лида"), SIDOROV, KOZLOV])
    expect_register(cluster, by_first)
    expect_rows(first, by_first)
    # Only the rows changed were written (Compute changed no text).
    assert cluster.versions() == {"Иванова": 2, "Петрова": 2, "Сидоров": 1, "Козлов": 1}, cluster.versions()

    conflict = save(second, clerks.register)
    assert listed(conflict) == ["Петрова (строка 2): здесь «Витебск», в реестре «Лида»"], conflict
    expect_register(cluster, rows_of([moved(IVANOVA, "Пинск"), moved(PETROVA, "Лида"), SIDOROV, kozlova]))
    refreshed = rows_of([moved(IVANOVA, "Пинск"), moved(PETROVA, "Витебск"), SIDOROV, kozlova])
    expect_rows(second, refreshed)
    expect_rows(first, by_first)

    # The refresh is one undo step: before it, the second window's own table.
    second.activate()
    second.click_cell(1, 1)
    second.desktop.key("ctrl+z")
    expect_rows(second, rows_of([IVANOVA, moved(PETROVA, "Витебск"), SIDOROV, kozlova]))
    second.desktop.key("ctrl+y")
    expect_rows(second, refreshed)

    assert save(second, clerks.register) is None
    expect_register(cluster, refreshed)
    expect_rows(second, refreshed)
    no_box(first, wait=0)
    expect_rows(first, by_first)

    # The first clerk's next Save brings the second one's rows into its
    # window; its dialog starts at the register, which Return keeps.
    assert save(first) is None
    expect_register(cluster, refreshed)
    expect_rows(first, refreshed)


register_session(test)
