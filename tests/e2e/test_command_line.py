"""The command line, on a live display: --help and --version print their
texts and end with 0 (--version also without a display); an unknown option
or a second file name prints a one-line error and the usage and ends with 2,
and no window opens. Without a display, or with one that nobody serves, the
program says so in Russian, points to scripts/run.sh and to the sample that
the package installs, and ends with 1, without a core dump. Qt's own options
(-platform, -style, -display, also with two dashes) are taken as by every Qt
program, beside the program's."""
import os
import subprocess
import tempfile
import time

from kvorlin_e2e import Desktop, parse_args

USAGE = "Использование: kvorlin [параметры] [ФАЙЛ]"


def run(program, env, *arguments):
    """Runs the program to its end; gives (status, stdout, stderr)."""
    done = subprocess.run(["kvorlin", *arguments], executable=program, env=env, capture_output=True, timeout=20)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def without_window(desktop, program, *arguments):
    """Runs the program on the desktop, watching that no window of it shows."""
    process = subprocess.Popen(["kvorlin", *arguments], executable=program, env=desktop.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = []
    end = time.time() + 10
    while process.poll() is None and time.time() < end:
        seen += desktop.windows()
        time.sleep(0.02)
    if process.poll() is None:
        process.kill()
    out, err = process.communicate()
    assert not seen and not desktop.windows(), f"a window opened for {arguments}"
    return process.returncode, out.decode(), err.decode()


def test(desktop, program, runtime):
    # A runtime folder, as a desktop session has it, so that Qt says nothing about its own.
    env = dict(desktop.env, LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8", XDG_RUNTIME_DIR=runtime)
    desktop.env = env

    status, out, err = without_window(desktop, program, "--help")
    assert status == 0 and out.startswith(USAGE + "\n") and "--version" in out and "ФАЙЛ" in out, (status, out)
    status, out, err = without_window(desktop, program, "--version")
    assert (status, out) == (0, "kvorlin 1.0\n"), (status, out)

    for arguments, error in [(["--bogus"], "kvorlin: Неизвестный параметр «bogus»."),
                             (["-x", "file.dat"], "kvorlin: Неизвестный параметр «x»."),
                             (["a.dat", "b.dat"], "kvorlin: Можно открыть только один файл, а задано 2.")]:
        status, out, err = without_window(desktop, program, *arguments)
        lines = err.splitlines()
        assert status == 2 and out == "", (arguments, status, out)
        assert lines[0] == error and lines[1] == USAGE, (arguments, err)

    # No display at all, then a display number that no X server serves.
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    status, out, err = run(program, bare, "--version")
    assert (status, out) == (0, "kvorlin 1.0\n"), (status, out, err)
    status, out, err = run(program, bare)
    assert status == 1, (status, err)
    assert err.startswith("kvorlin: нет дисплея: не задана ни переменная DISPLAY") and "scripts/run.sh" in err, err
    assert "/usr/share/doc/kvorlin/examples/applicants.dat" in err, err

    # Qt's options, with the program's; -platform and -display also name a
    # display where the environment names none.
    for environment, arguments in [(bare, ["-platform", "offscreen", "--version"]),
                                   (bare, ["--platform", "offscreen", "--version"]),
                                   (env, ["-style", "Windows", "--version"]),
                                   (env, ["--style", "Fusion", "-reverse", "--version"]),
                                   (bare, ["-display", env["DISPLAY"], "--version"])]:
        status, out, err = run(program, environment, *arguments)
        assert (status, out, err) == (0, "kvorlin 1.0\n", ""), (arguments, status, out, err)
    status, out, err = run(program, bare, "-platform", "offscreen", "--bogus")
    assert status == 2 and err.splitlines()[0] == "kvorlin: Неизвестный параметр «bogus».", (status, err)
    shown = subprocess.Popen(["kvorlin", "-display", env["DISPLAY"], "-style", "Windows"], executable=program,
                             env=bare, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        desktop.wait_for_window("Пример к ЛР№6. Структуры и файлы. Кворлин.")
    finally:
        shown.kill()
        shown.communicate()

    number = 700
    while os.path.exists(f"/tmp/.X11-unix/X{number}"):
        number += 1
    status, out, err = run(program, dict(bare, DISPLAY=f":{number}"))
    assert status == 1, (status, err)
    assert err.startswith(f"kvorlin: не удалось подключиться к дисплею «:{number}»"), err
    assert "scripts/run.sh" in err and "could not connect" not in err, err


def main():
    args = parse_args()
    desktop = Desktop()
    try:
        with tempfile.TemporaryDirectory() as runtime:
            os.chmod(runtime, 0o700)
            test(desktop, args.program, runtime)
        print("test_command_line: passed")
    finally:
        desktop.close()


main()
