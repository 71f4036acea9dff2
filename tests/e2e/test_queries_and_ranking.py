"""Types four applicants, computes their averages, then runs the city search,
the exam-average search (first with the threshold field that the city search
emptied, which must fail and change nothing), the ranking sort and, its undo
done, Delete row of a row the selection shows, reading both tables, the count
label and the two fields back through AT-SPI."""
import os

from kvorlin_e2e import session, settle

HEADER = ["ФИО", "Адрес", "Математика", "Физика", "Язык", "Аттестат", "Средн. экз.", "Общ. средн."]

# Typed: name, address, three marks, certificate. Chosen so that the city
# test meets a match inside a longer word and two case variants, the
# exam-average threshold 7 meets 8, 9, exactly 7 and 6, the name order meets
# Ё, a capital and a small letter, and two overall averages are equal.
TYPED = [
    ["Яковлев", "г. Лида, ул. Мира, 3", "8", "7", "9", "7,5"],
    ["абрамов", "лида", "9", "9", "10", "8,45"],
    ["Ёлкин", "Лидаково", "7", "7", "7", "8"],
    ["Борисов", "г. ЛИДА", "6", "6", "7", "9,5"],
]
# Number, the typed cells, exam average, overall average. 8,45 is the
# 32-bit float 8.4499998..., and (8.45f + 9) / 2 rounds up to 8,73.
ROWS = {
    1: ["1"] + TYPED[0] + ["8,00", "7,75"],
    2: ["2"] + TYPED[1] + ["9,00", "8,73"],
    3: ["3"] + TYPED[2] + ["7,00", "7,50"],
    4: ["4"] + TYPED[3] + ["6,00", "7,75"],
}


def table(*numbers):
    """A table as cells() below gives it: the header row, checked there, as
    None, then the rows of these applicants."""
    return [None] + [ROWS[n] for n in numbers]


def expect(read, expected):
    """Waits for the window to show `expected` and fails with what it shows."""
    got = settle(read, expected)
    assert got == expected, f"expected {expected!r}, shown {got!r}"


def unchanged(read, before):
    got = read()
    assert got == before, f"expected no change from {before!r}, shown {got!r}"


def test(desktop, program, args, work):
    for row, typed in enumerate(TYPED, start=1):
        if row > 1:
            program.menu("Таблица", "Добавить строку")
        program.type_row(row, typed)
    program.menu("Обработка", "Вычислить")

    def cells(grid):
        rows = program.table_cells(grid)
        assert rows[0][1:] == HEADER, rows[0]
        return [None] + rows[1:]

    applicants = table(1, 2, 3, 4)
    expect(lambda: cells(1), applicants)

    # City search: "Лида" inside the address, case and all; the applicant
    # table's order; the threshold field emptied.
    program.menu("Обработка", "Поиск по городу")
    expect(lambda: program.label_text("Label4"), "2")
    expect(lambda: cells(2), table(1, 3))
    expect(lambda: program.field_text("Edit2"), "")
    unchanged(lambda: program.field_text("Edit1"), "Лида")
    unchanged(lambda: cells(1), applicants)

    # An empty threshold does not convert: an error box, and nothing changes.
    program.menu("Обработка", "Поиск по ср. баллу за экз.")
    program.dismiss_message()
    unchanged(lambda: cells(2), table(1, 3))
    unchanged(lambda: program.label_text("Label4"), "2")
    unchanged(lambda: program.field_text("Edit1"), "Лида")
    unchanged(lambda: program.field_text("Edit2"), "")

    # Exam average >= 7,0: the rows with 8,00, 9,00 and exactly 7,00, ordered
    # by the Windows-1251 codes of the names (Ё 0xA8, Я 0xDF, а 0xE0), each
    # keeping its applicant number; the city field emptied.
    program.type_field("Edit2", "7,0")
    expect(lambda: program.field_text("Edit2"), "7,0")
    program.menu("Обработка", "Поиск по ср. баллу за экз.")
    expect(lambda: program.label_text("Label4"), "3")
    expect(lambda: cells(2), table(3, 1, 2))
    expect(lambda: program.field_text("Edit1"), "")
    unchanged(lambda: program.field_text("Edit2"), "7,0")

    # Ranking: highest overall average first, whole rows with their numbers
    # moving; the two rows at 7,75 keep their order. The selection stays.
    program.menu("Обработка", "Сортировка по общему ср. баллу")
    expect(lambda: cells(1), table(2, 1, 4, 3))
    unchanged(lambda: cells(2), table(3, 1, 2))
    desktop.screenshot(os.path.join(args.artifacts, "queries.png"))

    # Back to the typed order, then Delete row of row 1: the rows below move
    # up with their new numbers, while the selection, which shows the same
    # applicants, keeps theirs. Undo brings the row and its numbers back.
    program.click_cell(1, row=1)
    desktop.key("ctrl+z")
    expect(lambda: cells(1), applicants)
    program.click_cell(1, row=1)  # the undo took the current cell back to where the ranking found it
    program.menu("Таблица", "Удалить строку")
    expect(lambda: cells(1), [None] + [[str(i)] + ROWS[n][1:] for i, n in enumerate((2, 3, 4), start=1)])
    unchanged(lambda: cells(2), table(3, 1, 2))
    desktop.screenshot(os.path.join(args.artifacts, "delete_row_under_selection.png"))
    desktop.key("ctrl+z")
    expect(lambda: cells(1), applicants)
    unchanged(lambda: cells(2), table(3, 1, 2))

    # The exam-average search left the city field empty: a city search now
    # selects nothing, leaving one empty row and the count 0.
    program.menu("Обработка", "Поиск по городу")
    expect(lambda: program.label_text("Label4"), "0")
    expect(lambda: cells(2), [None, [""] * 9])
    expect(lambda: program.field_text("Edit2"), "")

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True)
