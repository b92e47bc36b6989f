#!/usr/bin/env python3
"""End-to-end run of the real program on a StatusNotifierItem tray under Xvfb: Debian's
gtk-sni-tray-standalone (with its own StatusNotifierWatcher) draws the icon and shows the
tray menu from the program's DBusMenu. The right button opens that menu, "Пароли" shows the
passwords window, a double click shows the main window and "Выход" ends the program with 0.

usage: e2e_sni.py KELVARIN KELVARIN_TABLES
Waits are polling loops with a deadline; a missing tool skips the run (exit 77).
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (check, finish, geometry, make_tables, poll, require, require_built,  # noqa: E402
                     run, start, start_xvfb, stop_all, windows)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
require("Xvfb", "xdotool", "xwininfo", "dbus-run-session", "gtk-sni-tray-standalone", "import")
require_built(tables_tool)

MAIN = "^ Kelvarin 1.0$"
PASSWORDS = "^ Пароли $"
HOST = "gtk-sni-tray-standalone"


def host_windows():
    return set(run("xdotool", "search", "--onlyvisible", "--class", HOST).stdout.split())


def bar():
    """The host's bar along the top of the screen: (x, y, width, height)."""
    for w in sorted(host_windows()):
        x, y, wd, ht = geometry(w)
        if wd > 600:
            return x, y, wd, ht
    return None


def icon_drawn(x, y, ht):
    """Whether the bar shows something at its start: the icon, drawn from the item."""
    r = run("import", "-window", "root", "-crop", f"{ht}x{ht}+{x}+{y}", "-colorspace", "Gray",
            "-format", "%[fx:standard_deviation]", "info:")
    try:
        return float(r.stdout.strip()) > 0.05
    except ValueError:
        return False


def open_menu(x, y):
    """Right click on the icon: the host's menu comes up as a new window of the host."""
    before = host_windows()
    run("xdotool", "mousemove", str(x), str(y), "click", "3")
    menu = poll(lambda: sorted(host_windows() - before), 5)
    return geometry(menu[0]) if menu else None


def choose(*keys):
    """Picks an item of the open menu with the keyboard, as the host's menu takes it."""
    run("xdotool", "key", "--delay", "80", *keys)


try:
    start_xvfb()
    datadir, _ = make_tables(tables_tool, "clip1.cds", [
        "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле",
        "alpha,Sekret42,запись 1,,,,,,,,",
    ])
    # One session bus for the host and the program. First the host comes up before the
    # program (the watcher is there when it starts); then the program starts first and the
    # panel a moment later, as at a login: the program waits for it and uses it.
    wait_watcher = ('for i in $(seq 100); do '
                    'dbus-send --session --print-reply --dest=org.freedesktop.DBus / '
                    'org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher '
                    '2>/dev/null | grep -q true && break; sleep 0.1; done; ')
    host = 'gtk-sni-tray-standalone --watcher --top >/dev/null 2>&1'
    for order, script in (("host first", host + ' & ' + wait_watcher + 'exec "$0"'),
                          ("program first", '(sleep 2; exec ' + host + ') & exec "$0"')):
        app = start("dbus-run-session", "--", "sh", "-c", script, kelvarin, cwd=datadir)
        where = poll(bar, 15)
        check(bool(where), f"{order}: the StatusNotifierItem host's bar is up")
        if where:
            bx, by, _, bh = where
            ix, iy = bx + bh // 2, by + bh // 2
            check(bool(poll(lambda: icon_drawn(bx, by, bh), 15)), f"{order}: the host draws the program's icon")

            menu = open_menu(ix, iy)
            check(bool(menu), f"{order}: the right button opens the tray menu the program exported")
            if menu:
                choose("Down", "Down", "Down", "Down", "Return")   # "Пароли", the fourth item
                check(bool(poll(lambda: windows(PASSWORDS), 10)), f"{order}: 'Пароли' shows the passwords window")

            run("xdotool", "mousemove", str(ix), str(iy), "click", "--repeat", "2", "--delay", "60", "1")
            check(bool(poll(lambda: windows(MAIN), 10)), f"{order}: a double click shows the main window")

            menu = open_menu(ix, iy)
            check(bool(menu), f"{order}: the menu opens again")
            if menu:
                choose("Up", "Return")                   # "Выход", the last item
                try:
                    rc = app.wait(10)
                except subprocess.TimeoutExpired:
                    rc = None
                check(rc == 0, f"{order}: 'Выход' ends the program with 0 (got {rc})")
        try:
            os.killpg(app.pid, signal.SIGTERM)   # the host goes with its session
        except ProcessLookupError:
            pass
        poll(lambda: not host_windows(), 10)
finally:
    stop_all()
finish()
