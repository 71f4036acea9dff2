"""A register whose role must give a password: one clerk's PGPASSFILE holds a
wrong one, the other has no password file. Each window says why in libpq's
words, loads nothing, and still opens and saves data files."""
import os

from kvorlin_e2e import read_records, settle
from register_cluster import dismiss, message, register_session, shown_rows

EMPTY = [["1", "", "", "", "", "", "", "", ""]]
# libpq's words, in English or in Russian.
WRONG_PASSWORD = ('password authentication failed for user "clerk"',
                  'пользователь "clerk" не прошёл проверку подлинности (по паролю)')
NO_PASSWORD = ("fe_sendauth: no password supplied",)


def expect_refused(program, texts):
    text = message(program)
    print(f"Open said: {text}")
    assert any(t in text for t in texts) and "Данные успешно" not in text, f"Open said {text!r}"
    dismiss(program)
    shown = settle(lambda: shown_rows(program), EMPTY)
    assert shown == EMPTY, shown


def test(clerks):
    cluster = clerks.cluster
    cluster.create_table([("Иванова", "Минск", 9, 8, 7, 8.5)])
    clerks.register = cluster.register_file(clerks.work, user="clerk")
    wrong = clerks.start(extra_env={"PGPASSFILE": cluster.password_file(clerks.work, "wrong")})
    expect_refused(wrong, WRONG_PASSWORD)
    none = clerks.start(extra_env={"PGPASSFILE": os.path.join(clerks.work, "absent")})
    expect_refused(none, NO_PASSWORD)
    # Nothing was written either.
    assert cluster.psql("SELECT count(*), max(version) FROM applicants") == [["1", "1"]]

    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "applicants.dat")
    none.activate()
    none.menu("Файл", "Открыть")
    none.answer_file_dialog(os.path.abspath(sample))
    assert message(none) == "Данные успешно прочитаны из файла!"
    dismiss(none)
    assert len(shown_rows(none)) == len(read_records(sample))

    wrong.activate()
    wrong.type_row(1, ["Абв", "Лида", "5", "4", "3", "4,5"])
    path = os.path.join(clerks.work, "абитуриенты.dat")
    wrong.menu("Файл", "Сохранить")
    wrong.answer_file_dialog(path)
    assert message(wrong) == "Данные с таблицы успешно записаны в файл!"
    dismiss(wrong)
    assert [r[:6] for r in read_records(path)] == [(1, "Абв", "Лида", 5, 4, 3)], read_records(path)


register_session(test)
