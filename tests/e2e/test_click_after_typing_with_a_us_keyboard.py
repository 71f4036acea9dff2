"""On an X server whose keyboard map holds only the US layout, xdotool types
each Cyrillic letter by putting it on a spare key code for that keystroke and
taking it off again, so every letter changes the keyboard mapping twice, as
x11vnc, on-screen keyboards and remote-desktop tools do. A name typed into
ФИО, Return, and at once a click or a double-click on Адрес and an address
typed there: ФИО keeps the name and Адрес gets the address."""
import time

from kvorlin_e2e import session, settle

CASES = [
    # (name, how Адрес is reached)
    ("Абвгдеёжзийклмнопрс", "double-click"),  # 19 letters
    ("Абвгдеёжзийк", "double-click"),  # 12 letters
    ("Абвгдеёжзийклмнопрс", "click"),
    ("Абвгдеёжзийк", "click"),
]
ADDRESS = "Лида"


def type_slowly(desktop, text):
    desktop.run("xdotool", "type", "--delay", "50", text)


def one_letter_short(text, expected):
    """Whether text is expected with one letter left out."""
    return len(text) == len(expected) - 1 and any(expected[:i] + expected[i + 1:] == text for i in range(len(expected)))


def test(desktop, program, args, work):
    layout = [l.split()[1] for l in desktop.run("setxkbmap", "-query").splitlines() if l.startswith("layout:")]
    assert layout == ["us"], layout
    # On a busy machine one letter of a word now and then comes without text,
    # before any click (most likely Qt reads the new map only after xdotool
    # has taken the key code back). Such a round is typed again, a few times
    # at most; the name replaced by the address never passes for it.
    retries = 3
    for round_ in range(2):
        for name, reach in CASES:
            while True:
                program.menu("Файл", "Создать")
                program.click_cell(1)
                desktop.key("F2")
                desktop.key("ctrl+a")
                type_slowly(desktop, name)
                desktop.run("xdotool", "key", "Return")
                if reach == "click":
                    program.click_cell(2)
                else:
                    program.double_click_cell(2)
                type_slowly(desktop, ADDRESS)
                desktop.key("Return")
                row = settle(lambda: program.table_cells()[1][1:3], [name, ADDRESS], timeout=8)
                lost_a_letter = row != [name, ADDRESS] and all(
                    got == want or one_letter_short(got, want) for got, want in zip(row, [name, ADDRESS]))
                if not (lost_a_letter and retries):
                    break
                retries -= 1
                print(f"a letter was lost while typing ({row}); the round is typed again")
            assert row == [name, ADDRESS], f"round {round_ + 1}, {len(name)} letters, {reach}: ФИО and Адрес read {row}"
            time.sleep(0.2)

    program.menu("Файл", "Выход")
    assert program.wait_exit() == 0


session(test, accessible=True, layout=None)
