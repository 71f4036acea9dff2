"""Types applicants into the real window, adds and deletes a row, computes the
averages, saves through the real save dialog, then starts a new table and
opens the file again through the real open dialog."""
import os
import struct

from kvorlin_e2e import read_records, session

EXAMPLE_RECORD = bytes.fromhex(
    "01000000" + "c0e1e200" + "00" * 16 + "cbe8e4e000" + "00" * 27 +
    "05000000" "04000000" "03000000" "00009040" "00008040" "00008840")


def test(desktop, program, args, work):
    program.type_row(1, ["Абв", "Лида", "5", "4", "3", "4,5"])
    program.menu("Таблица", "Добавить строку")
    program.type_row(2, ["Петров", "г. Минск", "9", "9", "10", "8,45"])
    program.menu("Таблица", "Добавить строку")
    program.type_row(3, ["Лишний", "Брест", "1", "1", "1", "1"])
    program.click_cell(1, 3)
    program.menu("Таблица", "Удалить строку")

    program.menu("Обработка", "Вычислить")
    desktop.screenshot(os.path.join(args.artifacts, "computed.png"))

    path = os.path.join(work, "абитуриенты.dat")
    program.menu("Файл", "Сохранить")
    program.answer_file_dialog(path)
    program.dismiss_message()
    data = open(path, "rb").read()
    assert len(data) == 160, len(data)
    assert data[:80] == EXAMPLE_RECORD, data[:80].hex()
    rows = read_records(path)
    assert rows[1][:6] == (2, "Петров", "г. Минск", 9, 9, 10), rows[1]
    # The averages are stored as the texts show them: 9,00 and 8,73.
    assert rows[1][6:] == struct.unpack("<3f", struct.pack("<3f", 8.45, 9.0, 8.73)), rows[1][6:]

    program.menu("Файл", "Создать")
    program.menu("Файл", "Открыть")
    program.answer_file_dialog(path)
    program.dismiss_message()
    desktop.screenshot(os.path.join(args.artifacts, "opened.png"))

    # What came back is what was saved: saving it again gives the same records.
    again = os.path.join(work, "again.dat")
    program.menu("Файл", "Сохранить")
    program.answer_file_dialog(again)
    program.dismiss_message()
    assert read_records(again) == rows, (read_records(again), rows)

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test)
