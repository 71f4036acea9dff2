"""A row deleted in one clerk's window and changed in the other's, saved in
both orders. Deleted first: the change is refused as "в реестре удалена",
the window keeps the row and a second Save writes it back. Changed first:
the deletion is refused as "удалена здесь, в реестре изменена", the
register keeps the change, and a second Save deletes the row."""
from register_cluster import (edit, expect_register, expect_rows, listed, opened, register_session, rows_of,
                              save, shown_rows)

IVANOVA = ("Иванова", "Минск", 9, 8, 7, 8.5)
PETROVA = ("Петрова", "Гродно", 6, 7, 8, 7.5)
SIDOROV = ("Сидоров", "Брест", 5, 5, 6, 6.0)
KOZLOV = ("Козлов", "Витебск", 10, 9, 9, 9.5)


def test(clerks):
    cluster = clerks.cluster
    cluster.create_table([IVANOVA, PETROVA, SIDOROV, KOZLOV])
    deleter = clerks.start()
    opened(deleter)
    changer = clerks.start()
    opened(changer)

    # Deleted, then changed.
    deleter.activate()
    deleter.click_cell(1, 2)
    deleter.menu("Таблица", "Удалить строку")
    edit(changer, 2, 2, "Лида")
    assert save(deleter, clerks.register) is None
    left = rows_of([IVANOVA, SIDOROV, KOZLOV])
    expect_register(cluster, left)
    expect_rows(deleter, left)

    conflict = save(changer, clerks.register)
    assert listed(conflict) == ["Петрова (строка 2): в реестре удалена"], conflict
    expect_register(cluster, left)
    shown = shown_rows(changer)
    petrova = rows_of([(PETROVA[0], "Лида") + PETROVA[2:]])[0][1:]
    assert [r[1:] for r in shown if r[1] == "Петрова"] == [petrova], shown
    assert [r for r in shown if r[1] != "Петрова"] == left, shown

    assert save(changer, clerks.register) is None
    back = cluster.rows()
    assert sorted(r[1:] for r in back) == sorted([r[1:] for r in left] + [petrova]), back
    expect_rows(changer, back)

    # Changed, then deleted: the last row, so that no row is renumbered.
    assert save(deleter, clerks.register) is None
    expect_rows(deleter, back)
    last = len(back)
    name = back[-1][1]
    edit(deleter, 2, last, "Слоним")
    changer.activate()
    changer.click_cell(1, last)
    changer.menu("Таблица", "Удалить строку")
    assert save(deleter, clerks.register) is None
    changed = back[:-1] + [back[-1][:2] + ["Слоним"] + back[-1][3:]]
    expect_register(cluster, changed)
    expect_rows(deleter, changed)

    conflict = save(changer, clerks.register)
    assert listed(conflict) == [f"{name}: удалена здесь, в реестре изменена"], conflict
    expect_register(cluster, changed)
    # The window keeps its deletion, and a second Save makes it.
    expect_rows(changer, changed[:-1])
    assert save(changer, clerks.register) is None
    expect_register(cluster, changed[:-1])


register_session(test)
