"""Copies a block with Ctrl+C and reads it with xclip, pastes a block that
xclip put on the clipboard in the form a spreadsheet puts it there, then
undoes Delete row and an Open over typed rows with Ctrl+Z, also with the
Russian layout active, all in the real window, reading the table back
through AT-SPI."""
import os
import subprocess

from kvorlin_e2e import session, settle


def expect(read, expected):
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, shown {got!r}"


def clipboard(desktop, target="UTF8_STRING"):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=desktop.env, check=True,
                          capture_output=True, timeout=10).stdout.decode()


def put_on_clipboard(desktop, text):
    # xclip stays behind to serve the selection: it must not hold our pipes.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=desktop.env, check=True, input=text.encode(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def test(desktop, program, args, work):
    def rows():
        return [row[:4] for row in program.table_cells(1)[1:]]

    program.type_row(1, ["Иванов", "Лида", "8"])
    program.menu("Таблица", "Добавить строку")
    program.type_row(2, ["Петров", "г. Минск", "9"])
    expect(rows, [["1", "Иванов", "Лида", "8"], ["2", "Петров", "г. Минск", "9"]])

    # A block of 2 rows by 3 columns, selected with Shift and the arrows.
    program.click_cell(1, 1)
    desktop.key("shift+Right", "shift+Right", "shift+Down")
    desktop.key("ctrl+c")
    assert clipboard(desktop) == "Иванов\tЛида\t8\nПетров\tг. Минск\t9\n", repr(clipboard(desktop))
    html = clipboard(desktop, "text/html")
    assert "<tr><td>Петров<td>г. Минск<td>9</table>" in html, html

    # What a spreadsheet puts there: tabs, newlines, a cell in quotes with a
    # newline and doubled quotes in it; the block adds a row.
    put_on_clipboard(desktop, 'Сидоров\t"ул. ""Мира"",\nд. 5"\t7\nКозлов\tБрест\t6\n')
    program.click_cell(1, 2)
    desktop.key("ctrl+v")
    pasted = [["1", "Иванов", "Лида", "8"], ["2", "Сидоров", 'ул. "Мира",\nд. 5', "7"], ["3", "Козлов", "Брест", "6"]]
    expect(rows, pasted)

    # Delete row, then Ctrl+Z gives it back.
    program.click_cell(1, 1)
    program.menu("Таблица", "Удалить строку")
    expect(rows, [["1", "Сидоров", 'ул. "Мира",\nд. 5', "7"], ["2", "Козлов", "Брест", "6"]])
    desktop.key("ctrl+z")
    expect(rows, pasted)

    # Open over typed rows, then Ctrl+Z gives the typed rows back; Ctrl+Y opens again.
    path = os.path.join(work, "два.dat")
    program.menu("Файл", "Создать")
    program.type_row(1, ["Орлов", "Лида", "5", "5", "5", "5"])
    program.menu("Таблица", "Добавить строку")
    program.type_row(2, ["Зайцев", "Минск", "4", "4", "4", "4"])
    program.menu("Файл", "Сохранить")
    program.answer_file_dialog(path)
    program.dismiss_message()
    saved = rows()
    program.click_cell(2, 2)
    desktop.type("Гомель")
    desktop.key("Return")
    typed = [saved[0], ["2", "Зайцев", "Гомель", "4"]]
    expect(rows, typed)
    program.menu("Файл", "Открыть")
    program.answer_file_dialog(path)
    program.dismiss_message()
    expect(rows, saved)
    desktop.key("ctrl+z")
    expect(rows, typed)
    desktop.key("ctrl+y")
    expect(rows, saved)

    # With the Russian layout active the same keys (С and Я) copy and undo.
    program.click_cell(1, 1)
    desktop.run("setxkbmap", "-layout", "ru,us")
    desktop.key("ctrl+Cyrillic_es")
    assert clipboard(desktop) == "Орлов\n", repr(clipboard(desktop))
    desktop.key("ctrl+Cyrillic_ya")
    expect(rows, typed)
    desktop.run("setxkbmap", "-layout", "us,ru")

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)
