"""`kvorlin FILE` whose name is not valid UTF-8 opens the file it names
(how such a name is shown is checked by test_open_missing_name_not_utf8)."""
import os
import shutil
import tempfile

from kvorlin_e2e import session

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
folder = tempfile.mkdtemp(prefix="kvorlin-bytes-")
# Python keeps the bytes as lone surrogates (surrogateescape) and gives them
# back as the same bytes on the command line.
NAME = os.path.join(folder, os.fsdecode(b"\xff\xfe-\xd0\xb4\xd0\xb0-bad.dat"))
shutil.copyfile(os.path.join(SOURCE, "examples", "applicants.dat"), NAME)


def opens(desktop, program, args, work):
    assert program.message_text() == "Данные успешно прочитаны из файла!", program.message_text()
    program.dismiss_message()
    cells = program.table_cells(1)
    assert len(cells) == 13 and cells[1][1] == "Иванов Иван", cells[:2]
    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


try:
    session(opens, accessible=True, arguments=[NAME])
finally:
    shutil.rmtree(folder)
