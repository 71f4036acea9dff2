"""`kvorlin missing.dat` shows Open's failure report naming the file, then
the window with its initial table."""
import os
import shutil
import tempfile

from kvorlin_e2e import session

folder = tempfile.mkdtemp(prefix="kvorlin-missing-")
MISSING = os.path.join(folder, "missing.dat")


def test(desktop, program, args, work):
    text = program.message_text()
    assert text.startswith("Не удалось") and f"«{MISSING}»" in text, text
    program.dismiss_message()
    assert program.table_cells(1)[1:] == [["1"] + [""] * 8], program.table_cells(1)
    assert program.table_cells(2)[1:] == [["1"] + [""] * 8], program.table_cells(2)
    assert not os.path.exists(MISSING)
    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


try:
    session(test, accessible=True, arguments=[MISSING])
finally:
    shutil.rmtree(folder)
