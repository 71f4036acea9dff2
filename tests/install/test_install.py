"""Installs the build into a temporary prefix with `cmake --install` and
checks what a desktop finds there: the program, its menu entry, its icon in
every size of the icon theme, its AppStream metadata, its manual pages
(English by default, Russian under ru/), the sample data file and the
description of the file format; the menu entry and the metadata are checked
by desktop-file-validate and appstreamcli. A missing validator skips
the test (status 77) with the reason, after the other checks."""
import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile

APP_ID = "example.kvorlin.Kvorlin"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", head[16:24])


def validate(tool, *arguments, silent=False):
    """Runs a validator; gives the reason to skip when it is missing. With
    silent, any line it prints fails too: desktop-file-validate ends with 0
    after hints, such as two main categories that put the entry twice into
    the menu."""
    if not shutil.which(tool):
        return f"{tool} is not installed"
    done = subprocess.run([tool, *arguments], capture_output=True, text=True)
    print(f"$ {tool} {' '.join(arguments)}\n{done.stdout}{done.stderr}")
    assert done.returncode == 0, f"{tool} failed with status {done.returncode}"
    assert not (silent and (done.stdout + done.stderr).strip()), f"{tool} printed hints or warnings"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kvorlin-install-") as prefix:
        subprocess.run(["cmake", "--install", args.build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        share = os.path.join(prefix, "share")

        program = os.path.join(prefix, "bin", "kvorlin")
        assert os.access(program, os.X_OK), "bin/kvorlin is missing or not executable"
        version = subprocess.run([program, "--version"], capture_output=True, text=True)
        assert (version.returncode, version.stdout) == (0, f"kvorlin {args.version}\n"), version

        desktop = os.path.join(share, "applications", APP_ID + ".desktop")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        group = entry["Desktop Entry"]
        expected = {"Type": "Application", "Name": "Кворлин", "Exec": "kvorlin %f", "Icon": "kvorlin",
                    "Categories": "Office;Database;"}
        assert {k: group.get(k) for k in expected} == expected, dict(group)
        assert any("а" <= c <= "я" for c in group.get("Comment", "")), "the Comment is not Russian"

        icons = os.path.join(share, "icons", "hicolor")
        with open(os.path.join(icons, "scalable", "apps", "kvorlin.svg")) as f:
            assert f.read().startswith("<svg"), "the scalable icon is no SVG"
        for size in ICON_SIZES:
            path = os.path.join(icons, f"{size}x{size}", "apps", "kvorlin.png")
            assert png_size(path) == (size, size), (path, png_size(path))

        metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
        # The manual page of every language but Russian is the English one.
        for page, heading in (("man/man1/kvorlin.1", ".SH NAME\n"), ("man/ru/man1/kvorlin.1", ".SH ИМЯ\n")):
            with open(os.path.join(share, page), encoding="utf-8") as f:
                assert heading in f.read(), f"share/{page} has no {heading!r}"
        doc = os.path.join(share, "doc", "kvorlin")
        for installed, source in (("examples/applicants.dat", "examples/applicants.dat"),
                                  ("data-file-format.md", "docs/data-file-format.md"),
                                  ("recovery-file-format.md", "docs/recovery-file-format.md"),
                                  ("register-file-format.md", "docs/register-file-format.md"),
                                  ("examples/applicants.kvorlin-register", "examples/applicants.kvorlin-register")):
            with open(os.path.join(doc, installed), "rb") as f, open(os.path.join(args.source, source), "rb") as g:
                assert f.read() == g.read(), f"share/doc/kvorlin/{installed} is not {source}"

        skipped = [reason for reason in (validate("desktop-file-validate", desktop, silent=True),
                                         validate("appstreamcli", "validate", "--no-net", metainfo))
                   if reason]
    if skipped:
        print("skipped: " + "; ".join(skipped))
        sys.exit(77)
    print("install.files: passed")


main()
