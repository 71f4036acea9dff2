"""The server stops (pg_ctl stop -m immediate) while a Save of 1,000,000
changed rows shows its progress: the message gives libpq's reason, the
register keeps what it had (psql, and a second window opened once the server
is up again), the window keeps every row, and the next Save goes through."""
from kvorlin_e2e import wait_until
from register_cluster import (SAVED, dismiss, message, opened, progress_shown, register_session,
                              save)

ROWS = 1_000_000
# What libpq says, in English or in Russian, when the server goes away under it.
LIBPQ_TEXTS = ("server closed the connection unexpectedly", "terminating connection due to immediate shutdown",
               "could not receive data from server", "could not send data to server", "no connection to the server",
               "сервер неожиданно закрыл соединение", "не удалось получить данные с сервера",
               "не удалось передать данные серверу", "нет соединения с сервером")
STATE = ("SELECT count(*), sum(exam_average::float8), sum(overall_average::float8), sum(version), max(id) "
         "FROM applicants")


def applicant(k, averages):
    return [str(k), f"Абитуриент {k}", "Минск", "5", "6", "7", "8,50"] + averages


def test(clerks):
    cluster = clerks.cluster
    # Averages of 0, so that Save's Compute changes every row.
    cluster.sql(f"CREATE TABLE applicants ({cluster.COLUMNS}); "
                "INSERT INTO applicants (position, version, number, name, address, math, physics, language, "
                "certificate, exam_average, overall_average) "
                f"SELECT g, 1, g, 'Абитуриент ' || g, 'Минск', 5, 6, 7, 8.5, 0, 0 FROM generate_series(1, {ROWS}) g")
    before = cluster.psql(STATE)
    clerk = clerks.start()
    opened(clerk)
    assert clerk.row_count() == ROWS, clerk.row_count()

    clerk.activate()
    clerk.menu("Файл", "Сохранить")
    dialog = clerk.answer_file_dialog(clerks.register)
    assert wait_until(lambda: dialog not in clerk.desktop.windows() and progress_shown(clerk), timeout=30), \
        "no progress box while the Save ran"
    cluster.stop("immediate")
    text = message(clerk, timeout=60)
    print(f"Save said: {text}")
    assert text != SAVED and any(t in text for t in LIBPQ_TEXTS), f"Save said {text!r}"
    dismiss(clerk)

    cluster.start()
    assert cluster.psql(STATE) == before, (cluster.psql(STATE), before)
    assert clerk.row_count() == ROWS, clerk.row_count()
    for k in (1, ROWS // 2, ROWS):
        assert clerk.row_cells(k) == applicant(k, ["6,00", "7,25"]), clerk.row_cells(k)
    other = clerks.start()
    opened(other)
    assert other.row_count() == ROWS, other.row_count()
    assert other.row_cells(ROWS) == applicant(ROWS, ["0,00", "0,00"]), other.row_cells(ROWS)

    assert save(clerk, clerks.register) is None
    count, exam, overall, versions, _ = cluster.psql(STATE)[0]
    assert (int(count), float(exam), float(overall), int(versions)) == (ROWS, 6.0 * ROWS, 7.25 * ROWS, 2 * ROWS), \
        cluster.psql(STATE)
    assert clerk.row_cells(ROWS) == applicant(ROWS, ["6,00", "7,25"]), clerk.row_cells(ROWS)


register_session(test)
