#!/usr/bin/env python3
"""`cmake --install` into a scratch prefix: the files a desktop needs, each accepted by its
validator, and the installed programs answering --help / --version without a display.

usage: install_tree.py BUILD_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from checks import check, finish, require_tools

build = sys.argv[1]
require_tools("desktop-file-validate", "appstreamcli", "man")

prefix = tempfile.mkdtemp(prefix="kelvarin-install-")
try:
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    check(r.returncode == 0, "cmake --install: " + r.stderr.strip())

    sizes = [16, 22, 24, 32, 48, 64, 128, 256]
    expected = {
        "bin/kelvarin", "bin/kelvarin-tables",
        "share/applications/kelvarin.desktop",
        "share/metainfo/org.example.kelvarin.metainfo.xml",
        "share/man/man1/kelvarin.1", "share/man/man1/kelvarin-tables.1",
        "share/icons/hicolor/scalable/apps/kelvarin.svg",
    } | {f"share/icons/hicolor/{s}x{s}/apps/kelvarin.png" for s in sizes}
    found = {os.path.relpath(os.path.join(d, f), prefix)
             for d, _, files in os.walk(prefix) for f in files}
    check(found == expected, "installed files: missing " + str(sorted(expected - found))
          + ", unexpected " + str(sorted(found - expected)))

    for prog in ("kelvarin", "kelvarin-tables"):
        check(os.access(os.path.join(prefix, "bin", prog), os.X_OK), f"bin/{prog} is executable")

    # Icons: PNGs of their nominal size; the SVG is the 32 x 32 picture.
    for s in sizes:
        path = os.path.join(prefix, f"share/icons/hicolor/{s}x{s}/apps/kelvarin.png")
        if os.path.exists(path):
            head = open(path, "rb").read(24)
            w, h = struct.unpack(">II", head[16:24])
            check(head[:8] == b"\x89PNG\r\n\x1a\n" and (w, h) == (s, s), f"{s}x{s} icon is a {s}x{s} PNG")
    svg = os.path.join(prefix, "share/icons/hicolor/scalable/apps/kelvarin.svg")
    if os.path.exists(svg):
        text = open(svg).read()
        check('viewBox="0 0 32 32"' in text and text.count("<rect") > 20, "scalable icon: the 32x32 picture")

    desktop = os.path.join(prefix, "share/applications/kelvarin.desktop")
    r = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout.strip())
    entry = dict(line.split("=", 1) for line in open(desktop, encoding="utf-8").read().splitlines() if "=" in line)
    for key in ("Name", "Comment", "Comment[ru]", "Exec", "Icon", "Categories", "StartupWMClass", "Keywords"):
        check(bool(entry.get(key)), f"desktop entry has {key}")
    check("Utility" in entry.get("Categories", "").split(";"), "category Utility")
    check(entry.get("Exec") == "kelvarin --data-dir", "launcher starts on the per-user tables")

    metainfo = os.path.join(prefix, "share/metainfo/org.example.kelvarin.metainfo.xml")
    r = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
    check(r.returncode == 0, "appstreamcli validate: " + r.stdout.strip())

    for page, name in (("kelvarin.1", "kelvarin - "), ("kelvarin-tables.1", "kelvarin-tables - ")):
        r = subprocess.run(["man", "--warnings", "-l", os.path.join(prefix, "share/man/man1", page)],
                           capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat"))
        check(r.returncode == 0 and name in " ".join(r.stdout.split()) and "SYNOPSIS" in r.stdout and not r.stderr.strip(),
              f"man -l renders {page} without warnings: " + r.stderr.strip())

    # The installed programs, no display needed.
    noenv = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for prog in ("kelvarin", "kelvarin-tables"):
        exe = os.path.join(prefix, "bin", prog)
        r = subprocess.run([exe, "--version"], capture_output=True, text=True, env=noenv, timeout=30)
        check(r.returncode == 0 and r.stdout == f"{prog} 1.0\n", f"installed {prog} --version: {r.stdout!r}")
        r = subprocess.run([exe, "--help"], capture_output=True, text=True, env=noenv, timeout=30)
        check(r.returncode == 0 and r.stdout.startswith(f"Использование: {prog}") and not r.stderr,
              f"installed {prog} --help")
finally:
    shutil.rmtree(prefix, ignore_errors=True)

finish()
