"""`kvorlin FILE` with a copy left by a program that had that file open and
was ended by SIGTERM: the copy is offered first, naming the file, and then
the file opens as on any start; after Нет the table is the file's."""
import os
import signal

from kvorlin_e2e import Program, session, settle

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(SOURCE, "examples", "applicants.dat")


def names(program):
    return [row[1] for row in program.table_cells(1)[1:4]]


def test(desktop, program, args, work):
    assert program.message_text() == "Данные успешно прочитаны из файла!"
    program.dismiss_message()
    program.click_cell(1, 2)
    desktop.type("Петрова-Смирнова Анна")
    desktop.key("Return")
    typed = ["Иванов Иван", "Петрова-Смирнова Анна", "Сидоров Павел"]
    assert settle(lambda: names(program), typed) == typed
    program.process.send_signal(signal.SIGTERM)
    assert program.process.wait(10) == -signal.SIGTERM

    again = Program(desktop, args.program, args.probe, accessible=True, bus=program.bus, arguments=[EXAMPLE])
    try:
        text = again.message_text()
        assert text.startswith("Найдена несохранённая таблица: 12 строк, «applicants.dat», "), text
        again.press_button("Нет")
        assert again.message_text() == "Данные успешно прочитаны из файла!"
        again.dismiss_message()
        expected = ["Иванов Иван", "Петрова Анна", "Сидоров Павел"]
        assert settle(lambda: names(again), expected) == expected
    finally:
        again.kill()


session(test, accessible=True, arguments=[EXAMPLE])
