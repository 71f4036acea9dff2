"""Another program holds a lock on a row one clerk changed: that clerk's Save
gives up after its 10 s bound with the server's reason, writes nothing and
keeps the window's rows; the other clerk's Save of another row goes through
meanwhile; once the lock is gone, the first clerk's next Save writes the row
and brings in the other's."""
import subprocess
import time

from kvorlin_e2e import wait_until
from register_cluster import (SAVED, dismiss, edit, expect_register, expect_rows, message, opened, register_session,
                              rows_of, save)

IVANOVA = ("Иванова", "Минск", 9, 8, 7, 8.5)
PETROVA = ("Петрова", "Гродно", 6, 7, 8, 7.5)
SIDOROV = ("Сидоров", "Брест", 5, 5, 6, 6.0)
HOLDING = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'holder' AND wait_event = 'PgSleep'"
LOCK_TEXTS = ("canceling statement due to lock timeout", "выполнение оператора отменено из-за тайм-аута блокировки")


def test(clerks):
    cluster = clerks.cluster
    cluster.create_table([IVANOVA, PETROVA, SIDOROV])
    first = clerks.start()
    opened(first)
    second = clerks.start()
    opened(second)
    edit(first, 2, 2, "Лида")
    edit(second, 2, 3, "Пинск")
    petrova = (PETROVA[0], "Лида") + PETROVA[2:]
    sidorov = (SIDOROV[0], "Пинск") + SIDOROV[2:]

    holder = subprocess.Popen(
        ["psql", "-X", "-q", "-d", cluster.connection() + " application_name=holder", "-c",
         "BEGIN; SELECT id FROM applicants WHERE name = 'Петрова' FOR UPDATE; SELECT pg_sleep(120); COMMIT;"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: cluster.psql(HOLDING) == [["1"]]), "psql took no lock"
        first.activate()
        first.menu("Файл", "Сохранить")
        first.answer_file_dialog(clerks.register)
        began = time.time()
        text = message(first, timeout=60)
        waited = time.time() - began
        print(f"Save said after {waited:.1f} s: {text}")
        assert text != SAVED and any(t in text for t in LOCK_TEXTS), f"Save said {text!r}"
        assert waited >= 9, f"Save gave up after {waited:.1f} s"
        dismiss(first)
        expect_register(cluster, rows_of([IVANOVA, PETROVA, SIDOROV]))
        expect_rows(first, rows_of([IVANOVA, petrova, SIDOROV]))

        assert save(second, clerks.register) is None
        expect_register(cluster, rows_of([IVANOVA, PETROVA, sidorov]))
    finally:
        cluster.psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'holder'")
        holder.wait(10)

    assert save(first, clerks.register) is None
    expect_register(cluster, rows_of([IVANOVA, petrova, sidorov]))
    expect_rows(first, rows_of([IVANOVA, petrova, sidorov]))


register_session(test)
