"""`kvorlin examples/applicants.dat` starts with the table filled and the
success message of Open shown. The README's picture is taken here, with the
sample open, computed and searched by city; KVORLIN_UPDATE_DOCS=1 copies it
into docs/kvorlin.png."""
import os
import shutil
import time

from kvorlin_e2e import session, settle

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(SOURCE, "examples", "applicants.dat")


def test(desktop, program, args, work):
    assert program.message_text() == "Данные успешно прочитаны из файла!"
    program.dismiss_message()
    cells = program.table_cells(1)
    assert len(cells) == 13, len(cells)
    assert [row[1] for row in cells[1:4]] == ["Иванов Иван", "Петрова Анна", "Сидоров Павел"], cells[1:4]
    assert cells[12][:7] == ["12", "Егорова Вера", "г. Минск, ул. Я. Коласа, 1", "10", "10", "9", "9,80"], cells[12]

    # What the README's picture shows: computed, then searched by city.
    program.menu("Обработка", "Вычислить")
    program.type_field("Edit1", "Минск")
    program.menu("Обработка", "Поиск по городу")
    assert settle(lambda: program.label_text("Label4"), "5") == "5"
    assert [row[1] for row in program.table_cells(2)[1:]] == \
        ["Иванов Иван", "Сидоров Павел", "Морозова Татьяна", "Лебедев Андрей", "Егорова Вера"]
    time.sleep(0.5)
    shot = os.path.join(args.artifacts, "kvorlin.png")
    desktop.screenshot_window(program.main, shot)
    if os.environ.get("KVORLIN_UPDATE_DOCS") == "1":
        shutil.copyfile(shot, os.path.join(SOURCE, "docs", "kvorlin.png"))

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True, arguments=[EXAMPLE])
