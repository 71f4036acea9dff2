"""Open of a register through Файл → Открыть waits for a table that another
program holds (an uncommitted write); Cancel in its progress box keeps the
row typed before. Once the other program is done, another clerk's window
and this one open every row, and Ctrl+Z gives back the typed row."""
import subprocess

from kvorlin_e2e import wait_until
from register_cluster import expect_rows, no_box, opened, progress_shown, register_session, rows_of

ROWS = [("Иванова", "Минск", 9, 8, 7, 8.5), ("Петрова", "Гродно", 6, 7, 8, 7.5)]
TYPED = ["1", "Абв", "Лида", "5", "4", "3", "4,50", "", ""]
HOLDING = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'holder' AND wait_event = 'PgSleep'"


def test(clerks):
    cluster = clerks.cluster
    cluster.create_table(ROWS)
    clerk = clerks.start(arguments=[])
    clerk.type_row(1, TYPED[1:7])
    expect_rows(clerk, [TYPED])

    holder = subprocess.Popen(
        ["psql", "-X", "-q", "-d", cluster.connection() + " application_name=holder", "-c",
         "BEGIN; LOCK TABLE applicants IN ROW EXCLUSIVE MODE; SELECT pg_sleep(120); COMMIT;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: cluster.psql(HOLDING) == [["1"]]), "psql took no lock"
        clerk.menu("Файл", "Открыть")
        dialog = clerk.answer_file_dialog(clerks.register)
        assert wait_until(lambda: dialog not in clerk.desktop.windows() and progress_shown(clerk), timeout=8), \
            "no progress box while the Open waited"
        clerk.desktop.key("Escape")
        assert wait_until(lambda: not progress_shown(clerk), timeout=5), "the progress box stayed after Cancel"
        expect_rows(clerk, [TYPED])
    finally:
        cluster.psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'holder'")
        holder.wait(10)
    # The Open ended there: nothing comes once the table is free.
    no_box(clerk)
    expect_rows(clerk, [TYPED])

    other = clerks.start()
    opened(other)
    expect_rows(other, rows_of(ROWS))

    clerk.activate()
    clerk.menu("Файл", "Открыть")
    clerk.answer_file_dialog(clerks.register)
    opened(clerk)
    expect_rows(clerk, rows_of(ROWS))
    clerk.click_cell(1, 1)
    clerk.desktop.key("ctrl+z")
    expect_rows(clerk, [TYPED])


register_session(test)
