"""SIGTERM and SIGHUP, as a logout or a shutdown sends them, right after a
row is typed, before any pause: the program writes the copy, ends by the
signal as it would have, and the next start offers the table."""
import signal

from kvorlin_e2e import Program, session, settle


def rows(program):
    return [row[:4] for row in program.table_cells(1)[1:]]


def test(desktop, program, args, work):
    current = program
    for number, sig in enumerate((signal.SIGTERM, signal.SIGHUP), start=1):
        current.type_row(1, ["Иванов", "Лида", str(number)])
        current.process.send_signal(sig)
        assert current.process.wait(10) == -sig, current.process.returncode
        current = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus)
        text = current.message_text()
        assert text.startswith("Найдена несохранённая таблица: 1 строка, "), text
        current.press_button("Да")
        expected = [["1", "Иванов", "Лида", str(number)]]
        got = settle(lambda: rows(current), expected)
        assert got == expected, (sig, got)
    current.kill()


session(test, accessible=True)
