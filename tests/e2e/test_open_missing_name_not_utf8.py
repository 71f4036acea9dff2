"""`kvorlin FILE` whose name is not valid UTF-8 and names no file: Open's
failure report shows the bytes that are not UTF-8 as \\xFF, the rest of the
name as it is."""
import os
import shutil
import tempfile

from kvorlin_e2e import session

folder = tempfile.mkdtemp(prefix="kvorlin-bytes-")
MISSING = os.path.join(folder, os.fsdecode(b"\xff\xd0\xb4\xc3-missing.dat"))


def test(desktop, program, args, work):
    text = program.message_text()
    assert text.startswith("Не удалось открыть файл") and f"«{folder}/\\xFFд\\xC3-missing.dat»" in text, text
    program.dismiss_message()
    assert program.table_cells(1)[1:] == [["1"] + [""] * 8], program.table_cells(1)
    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


try:
    session(test, accessible=True, arguments=[MISSING])
finally:
    shutil.rmtree(folder)
