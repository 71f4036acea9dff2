"""A close with an unsaved table whose copy cannot be written, on a full file
system and on a read-only one mounted as the state folder: while typing,
the failed copies show nothing; at the close the program says why and lets
the user go back to the table, which is all there, or close anyway. Once
there is room again, the close writes the copy and the next start offers it.
Mounting needs root; without it the test is skipped."""
import contextlib
import errno
import os
import subprocess
import sys
import tempfile
import time

from kvorlin_e2e import Program, session, settle

if os.geteuid() != 0:
    print("skipped: mounting a small tmpfs as the state folder needs root")
    sys.exit(77)


def expect(read, expected):
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, shown {got!r}"


def rows(program):
    return [row[:4] for row in program.table_cells(1)[1:]]


@contextlib.contextmanager
def tmpfs(options):
    at = tempfile.mkdtemp(prefix="kvorlin-state-fs-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", at], check=True)
    try:
        yield at
    finally:
        subprocess.run(["umount", "-l", at], check=False)
        os.rmdir(at)


def fill(folder):
    """Takes every free block of the file system; the file, to free them again."""
    path = os.path.join(folder, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"x" * 4096)
    except OSError as e:
        assert e.errno == errno.ENOSPC, e
    finally:
        os.close(fd)
    return path


def close_refused(desktop, program, reason):
    """Exit with a copy that cannot be written: the box, with the reason."""
    program.menu("Файл", "Выход")
    text = program.message_text()
    assert text.startswith("Не удалось сохранить копию несохранённой таблицы: "), text
    assert reason in text, text
    assert text.endswith("Если закрыть программу сейчас, таблица будет потеряна."), text


def test(desktop, program, args, work):
    typed = [["1", "Иванов", "Лида", "8"]]

    with tmpfs("size=64k,mode=0700") as state:
        filler = fill(state)
        full = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus,
                       extra_env={"XDG_STATE_HOME": state})
        try:
            full.type_row(1, ["Иванов", "Лида", "8"])
            time.sleep(3.5)  # a copy was tried, and failed, with no word
            assert desktop.windows() == [program.main, full.main] or desktop.windows() == [full.main, program.main], \
                [desktop.window_name(w) for w in desktop.windows()]
            close_refused(desktop, full, "Нет свободного места на устройстве")
            full.press_button("Вернуться к таблице")
            assert full.process.poll() is None
            expect(lambda: rows(full), typed)

            # Room again: the close writes the copy and ends the program.
            os.remove(filler)
            full.menu("Файл", "Выход")
            assert full.wait_exit() == 0
        except BaseException:
            print(full.output(), "exit status", full.process.poll())
            subprocess.run(["ls", "-laR", state])
            raise
        finally:
            full.kill()
        again = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus,
                        extra_env={"XDG_STATE_HOME": state})
        try:
            assert again.message_text().startswith("Найдена несохранённая таблица: 1 строка, ")
            again.press_button("Да")
            expect(lambda: rows(again), typed)
        finally:
            again.kill()

    with tmpfs("size=64k,mode=0700") as state:
        subprocess.run(["mount", "-o", "remount,ro", state], check=True)
        readonly = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus,
                           extra_env={"XDG_STATE_HOME": state})
        try:
            readonly.type_row(1, ["Иванов", "Лида", "8"])
            close_refused(desktop, readonly, "Файловая система только для чтения")
            readonly.press_button("Вернуться к таблице")
            expect(lambda: rows(readonly), typed)
            close_refused(desktop, readonly, "Файловая система только для чтения")
            readonly.press_button("Закрыть программу")
            assert readonly.wait_exit() == 0
        finally:
            readonly.kill()


session(test, accessible=True)
