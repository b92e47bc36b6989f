#!/usr/bin/env python3
"""`cmake --install` into a scratch prefix: the files a desktop needs, each accepted by its
validator, and the installed programs answering --help / --version without a display.

usage: install_tree.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

from checks import (APP_ID, ICON_SIZES, check, check_hardening, finish, installed_files, keyring_loads, keyring_module,
                    require_tools)

build, source = sys.argv[1:3]
require_tools("desktop-file-validate", "appstreamcli", "man", "convert", "rsvg-convert", "readelf",
              "dbus-daemon")
libdir = next((line.split("=", 1)[1].strip() for line in open(os.path.join(build, "CMakeCache.txt"))
               if line.startswith("CMAKE_INSTALL_LIBDIR:")), "lib")


# The messages of the program, in boxes and on standard error, as they begin.
MESSAGES = ["Cannot open file", "Cannot create file", "Cannot Create System Shell Notification Icon",
            "Не удалось перейти в папку", "Нет папки", "не является файлом таблицы",
            "повреждён: контрольная сумма не совпадает", "Запечатанный файл", "запечатан другим ключом",
            "а его ключа нет", "заблокирована", "Файл ключа", "Папка ключа", "изменила другая программа",
            "сохранить его версию рядом с ним не удалось", "заменена незапечатанным файлом", "система не подтвердила", "Эти символы нельзя сохранить",
            "must have a value", "Запись с таким же значением поля", "Cannot perform this operation on a closed dataset",
            "Для поиска необходимо:", "Не удалось заблокировать папку", "Ключ таблицы паролей теперь хранится",
            "нет связи с X-дисплеем", "рабочему столу нужна системная область уведомлений",
            "нет ни одной таблицы", "занимает другая копия Kelvarin", "место для связи с копиями",
            "связка ключей (Secret Service) в этом сеансе не отвечает", "модуль связки ключей не загружен",
            "нет русских текстов Qt",
            "неизвестный параметр", "не удалось записать"]


def distance(a, b):
    """Root mean square difference of two images over a grey background, 0 to 1."""
    r = subprocess.run(["compare", "-metric", "RMSE", "-background", "#808080", "-alpha", "remove", a, b,
                        "null:"], capture_output=True, text=True)
    return float(r.stderr.split("(")[1].split(")")[0]) if "(" in r.stderr else 1.0

prefix = tempfile.mkdtemp(prefix="kelvarin-install-")
try:
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    check(r.returncode == 0, "cmake --install: " + r.stderr.strip())

    expected = installed_files(libdir=libdir)
    found = {os.path.relpath(os.path.join(d, f), prefix)
             for d, _, files in os.walk(prefix) for f in files}
    check(found == expected, "installed files: missing " + str(sorted(expected - found))
          + ", unexpected " + str(sorted(found - expected)))

    for prog in ("kelvarin", "kelvarin-tables"):
        check(os.access(os.path.join(prefix, "bin", prog), os.X_OK), f"bin/{prog} is executable")

    # Icons: PNGs of their nominal size. The 32 x 32 one is the tray's picture itself; the
    # larger ones are the drawing, not the picture enlarged: each is nearer to the drawing as
    # librsvg renders it than to the picture enlarged either way (pixel for pixel or smoothly).
    svg = os.path.join(prefix, f"share/icons/hicolor/scalable/apps/{APP_ID}.svg")
    check(os.path.exists(svg) and open(svg, "rb").read()
          == open(os.path.join(source, "resources/kelvarin.svg"), "rb").read(), "the scalable icon is the drawing")
    picture = os.path.join(source, "resources/kelvarin.xpm")
    scratch = tempfile.mkdtemp(prefix="kelvarin-icons-")
    for s in ICON_SIZES:
        path = os.path.join(prefix, f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png")
        if not os.path.exists(path) or not os.path.exists(svg):
            continue
        head = open(path, "rb").read(24)
        w, h = struct.unpack(">II", head[16:24])
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and (w, h) == (s, s), f"{s}x{s} icon is a {s}x{s} PNG")
        refs = {"drawing": subprocess.run(["rsvg-convert", "-w", str(s), "-h", str(s), svg, "-o",
                                           f"{scratch}/d{s}.png"]).returncode == 0 and f"{scratch}/d{s}.png"}
        for how in ("-sample", "-resize"):
            out = f"{scratch}/p{how}{s}.png"
            if subprocess.run(["convert", picture, how, f"{s}x{s}", f"png32:{out}"]).returncode == 0:
                refs["picture " + how] = out
        d = {k: distance(path, v) for k, v in refs.items() if v}
        nearest_picture = min(v for k, v in d.items() if k.startswith("picture"))
        if s == 32:
            check(d["picture -sample"] == 0, "32x32 icon: the tray's picture itself")
        elif s > 32:
            check(d["drawing"] < nearest_picture, f"{s}x{s} icon comes from the drawing: {d}")
    shutil.rmtree(scratch, ignore_errors=True)

    desktop = os.path.join(prefix, f"share/applications/{APP_ID}.desktop")
    r = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    check(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout.strip())
    entry = dict(line.split("=", 1) for line in open(desktop, encoding="utf-8").read().splitlines() if "=" in line)
    for key in ("Name", "Comment", "Comment[ru]", "Exec", "Icon", "Categories", "StartupWMClass", "Keywords"):
        check(bool(entry.get(key)), f"desktop entry has {key}")
    check("Utility" in entry.get("Categories", "").split(";"), "category Utility")
    check(entry.get("Exec") == "kelvarin --data-dir", "launcher starts on the per-user tables")

    metainfo = os.path.join(prefix, f"share/metainfo/{APP_ID}.metainfo.xml")
    r = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
    check(r.returncode == 0, "appstreamcli validate: " + r.stdout.strip())

    # One id for the entry, the metainfo and the icon; the licence the sources carry.
    meta = ElementTree.parse(metainfo).getroot()
    ids = {"desktop entry file": os.path.basename(desktop)[:-len(".desktop")],
           "entry's Icon": entry.get("Icon"),
           "metainfo id": meta.findtext("id"),
           "metainfo launchable": (meta.findtext("launchable") or "")[:-len(".desktop")],
           "metainfo icon": meta.findtext("icon[@type='stock']")}
    check(set(ids.values()) == {APP_ID}, f"one id {APP_ID}: {ids}")
    licence = open(os.path.join(source, "LICENSE")).read()
    check(meta.findtext("project_license") == "GPL-3.0-or-later"
          and " ".join(licence.split()[:9]) == "GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007",
          "metainfo says GPL-3.0-or-later, LICENSE holds the GPL version 3")

    for page, name in (("kelvarin.1", "kelvarin - "), ("kelvarin-tables.1", "kelvarin-tables - ")):
        r = subprocess.run(["man", "--warnings", "-l", os.path.join(prefix, "share/man/man1", page)],
                           capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat"))
        check(r.returncode == 0 and name in " ".join(r.stdout.split()) and "SYNOPSIS" in r.stdout and not r.stderr.strip(),
              f"man -l renders {page} without warnings: " + r.stderr.strip())

    # Each message a user can meet is explained where users look it up: the manual's
    # DIAGNOSTICS and the README's list.
    page = open(os.path.join(prefix, "share/man/man1/kelvarin.1"), encoding="utf-8").read().replace("\\-", "-")
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    sections = {"kelvarin(1) DIAGNOSTICS": page.partition("\n.SH DIAGNOSTICS\n")[2].partition("\n.SH ")[0],
                "README's Messages": readme.partition("\n## Messages\n")[2].partition("\n## ")[0]}
    for where, text in sections.items():
        missing = [m for m in MESSAGES if m not in text]
        check(bool(text) and not missing, f"{where} explains every message: missing {missing}")

    # The installed programs, no display needed.
    noenv = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for prog in ("kelvarin", "kelvarin-tables"):
        exe = os.path.join(prefix, "bin", prog)
        r = subprocess.run([exe, "--version"], capture_output=True, text=True, env=noenv, timeout=30)
        check(r.returncode == 0 and r.stdout == f"{prog} 1.0\n", f"installed {prog} --version: {r.stdout!r}")
        r = subprocess.run([exe, "--help"], capture_output=True, text=True, env=noenv, timeout=30)
        check(r.returncode == 0 and r.stdout.startswith(f"Использование: {prog}") and not r.stderr,
              f"installed {prog} --help")

    # A release build is hardened as Debian's packages are, the package's flags or not.
    for prog in ("bin/kelvarin", "bin/kelvarin-tables", keyring_module(libdir)):
        check_hardening(os.path.join(prefix, prog), "installed " + prog)

    # The keyring's code is a module the program loads when it asks the keyring: the program
    # itself links neither libsecret nor GIO, and finds the module where it was installed.
    needed = subprocess.run(["readelf", "-d", os.path.join(prefix, "bin/kelvarin")], capture_output=True,
                            text=True).stdout
    check(not any(lib in needed for lib in ("libsecret", "libgio", "libgobject")),
          "installed kelvarin links no libsecret, GIO or GObject")
    scratch = tempfile.mkdtemp(prefix="kelvarin-keyring-")
    err, made = keyring_loads(os.path.join(prefix, "bin/kelvarin"), os.environ, scratch)
    check("модуль связки ключей" not in err and "kelvarin/tables/clip1.cds" in made
          and "kelvarin/seal.key" in made,
          f"installed kelvarin loads its keyring module and seals its first table: {made} {err.strip()}")
    shutil.rmtree(scratch, ignore_errors=True)
    # Without the module the program still runs, but makes no key: the keyring may hold one.
    os.rename(os.path.join(prefix, keyring_module(libdir)), os.path.join(prefix, "moved.so"))
    scratch = tempfile.mkdtemp(prefix="kelvarin-keyring-")
    err, made = keyring_loads(os.path.join(prefix, "bin/kelvarin"), os.environ, scratch)
    check("модуль связки ключей" in err and "kelvarin/seal.key" not in made
          and "kelvarin/tables/clip1.cds" not in made,
          f"without its module kelvarin says so and makes no key: {made} {err.strip()}")
    shutil.rmtree(scratch, ignore_errors=True)
finally:
    shutil.rmtree(prefix, ignore_errors=True)

finish()
