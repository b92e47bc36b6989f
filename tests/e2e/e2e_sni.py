#!/usr/bin/env python3
"""End-to-end run of the real program on a StatusNotifierItem tray under Xvfb: Debian's
status-notifier-watcher and gtk-sni-tray-standalone draw the icon and show the tray menu
from the program's DBusMenu. The right button opens that menu, "Пароли" shows the
passwords window, a double click shows the main window and "Выход" ends the program with 0.

usage: e2e_sni.py KELVARIN KELVARIN_TABLES
Waits are polling loops with a deadline; a missing tool skips the run (exit 77).
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (check, env, finish, geometry, make_tables, poll, require, require_built,  # noqa: E402
                     run, start, start_xvfb, stop, stop_all, windows, work)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
require("Xvfb", "xdotool", "xwininfo", "dbus-daemon", "dbus-send", "status-notifier-watcher",
        "gtk-sni-tray-standalone", "import")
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
    # A session bus of our own for the host and the program, one per order. First the host
    # comes up before the program (the watcher is there when it starts); then the program
    # starts first and the panel after it, as at a login: the program waits for it and uses
    # it. Each is our own process, so a host that fails says why.
    for order in ("host first", "program first"):
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, env=env)
        address, bus_pid = (bus.stdout.split("\n") + ["", ""])[:2]
        if not check(bus.returncode == 0 and address.strip(), f"{order}: a session bus: {bus.stderr}"):
            continue
        env["DBUS_SESSION_BUS_ADDRESS"] = address.strip()
        hostlog = os.path.join(work, f"host-{order.split()[0]}.log")

        def watcher_up():
            r = run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                    "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher")
            return "true" in r.stdout

        def start_host():
            """Debian's watcher, then the panel once the watcher is on the bus (the panel's own
            --watcher races its first query against the watcher it starts). A panel that gives
            up at start is started again, twice at most."""
            procs_started = [start("sh", "-c", f'exec status-notifier-watcher >"{hostlog}.watcher" 2>&1')]
            check(bool(poll(watcher_up, 15)), f"{order}: the watcher is on the bus")
            for _ in range(3):
                panel = start("sh", "-c", f'exec gtk-sni-tray-standalone --top >>"{hostlog}" 2>&1')
                procs_started.append(panel)
                if poll(bar, 10) or panel.poll() is None:
                    break
            return procs_started

        def program_waiting():
            # The program holds its folder's lock before it looks for a tray.
            lock = os.stat(os.path.join(datadir, ".kelvarin.lock")).st_ino \
                if os.path.exists(os.path.join(datadir, ".kelvarin.lock")) else None
            with open("/proc/locks") as f:
                return lock is not None and any(
                    l.split()[1] == "FLOCK" and l.split()[5].endswith(f":{lock}") for l in f)

        if order == "host first":
            host_procs = start_host()
            app = start(kelvarin, cwd=datadir)
        else:
            app = start(kelvarin, cwd=datadir)
            check(bool(poll(program_waiting, 15)), f"{order}: the program is up, waiting for a tray")
            host_procs = start_host()
        where = poll(bar, 15)
        if not check(bool(where), f"{order}: the StatusNotifierItem host's bar is up"):
            print(open(hostlog).read() if os.path.exists(hostlog) else "(no host output)")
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
        for p in [app] + host_procs:
            stop(p)
        try:
            os.kill(int(bus_pid), signal.SIGTERM)
        except (ValueError, ProcessLookupError):
            pass
        poll(lambda: not host_windows(), 10)
finally:
    stop_all()
finish()
