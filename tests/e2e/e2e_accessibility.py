#!/usr/bin/env python3
"""End-to-end run of what assistive technology gets from the real program: under Xvfb with
an XEmbed tray, a session bus and the accessibility bus, a listener records every event
while a password is clicked (to the clipboard), opened in its masked editor, typed into,
edited and posted, and typed into the cell box; no event and nothing readable holds it. The
same run walks the four table windows' trees and counts named and unnamed controls, and at
its end crashes the program (core limit raised before its start) and finds no core.

usage: e2e_accessibility.py KELVARIN KELVARIN_TABLES
Needs python3-pyatspi (the system Python's); skipped (77) with the reason printed without it.
"""
import json
import os
import shutil
import signal
import subprocess
import sys

SYSTEM_PYTHON = "/usr/bin/python3"
if not os.environ.get("KEL_A11Y_SESSION"):
    # One session bus for the program, the accessibility bus and the listener; pyatspi is a
    # package of the system's Python.
    python = sys.executable
    if subprocess.run([python, "-c", "import pyatspi"], capture_output=True).returncode != 0:
        python = SYSTEM_PYTHON
        if not os.path.exists(python) or subprocess.run(
                [python, "-c", "import pyatspi"], capture_output=True).returncode != 0:
            print("SKIP: python3-pyatspi is not installed")
            sys.exit(77)
    if not shutil.which("dbus-run-session"):
        print("SKIP: dbus-run-session is not installed")
        sys.exit(77)
    os.environ["KEL_A11Y_SESSION"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", python] + sys.argv)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, clipboard, env, finish, make_tables, poll, require, run,  # noqa: E402
                     start, start_tray, start_xvfb, stop_all, tray_icon, tray_menu, windows, work)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
require(*TOOLS)
if not os.path.exists(LAUNCHER):
    print(f"SKIP: {LAUNCHER} is missing (at-spi2-core)")
    sys.exit(77)

PASSWORD = "Vq4-tainik"
TYPED = "Zw8"
NEW_PASSWORD = "Ny5-smena"
SECRETS = (PASSWORD, TYPED, NEW_PASSWORD, "Vq4", "Ny5")
WINDOWS = {"Form2": "^ Kelvarin 1.0$", "Form3": "^ Пароли $", "Form4": "^ Регистрация $",
           "Form5": "^ Форма $"}
INTERACTIVE = {"push button", "radio button", "check box", "text", "password text", "table",
               "menu item", "scroll bar", "combo box", "toggle button", "spin button",
               "page tab", "link", "entry"}

# The harness keeps the program off the caller's session bus; this run brings its own.
env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
env["NO_AT_BRIDGE"] = "0"


def app_node():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "kelvarin":
            return a
    return None


def frame_named(title):
    app = app_node()
    if app is None:
        return None
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def walk(node, visit, depth=0):
    if node is None or depth > 40:
        return
    visit(node)
    for i in range(node.childCount):
        try:
            walk(node.getChildAtIndex(i), visit, depth + 1)
        except Exception:
            pass


def readable(node):
    texts = [node.name or "", node.description or ""]
    try:
        t = node.queryText()
        texts.append(t.getText(0, -1) or "")
    except NotImplementedError:
        pass
    return texts


def find(node, role, name=None):
    found = []
    walk(node, lambda n: found.append(n) if n.getRoleName() == role and (name is None or n.name == name) else None)
    return found


def centre(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


def click(acc, dx=0):
    """A click dx pixels right of the centre: a second click on the same cell lands apart
    from the first, so that the two never make a double click."""
    x, y = centre(acc)
    run("xdotool", "mousemove", str(x + dx), str(y), "click", "1")


try:
    start_xvfb()
    start_tray()
    start(LAUNCHER, "--launch-immediately")
    datadir, _ = make_tables(tables_tool, "clip1.cds", [
        "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле",
        f"alpha,{PASSWORD},запись 1,,,,,,,,",
        "beta,Other-1,запись 2,,,,,,,,",
    ])
    events = os.path.join(work, "events.jsonl")
    ready = os.path.join(work, "listening")
    listener = start(sys.executable,
                     os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_listen.py"),
                     events, ready)
    check(bool(poll(lambda: os.path.exists(ready), 20)), "the listener is on the accessibility bus")
    # Cores allowed as far as the shell can: the program itself must take that back.
    app = start("bash", "-c", 'ulimit -c unlimited && exec "$0"', kelvarin, cwd=datadir)
    check(bool(poll(tray_icon, 15)), "tray icon embedded in trayer")
    check(bool(poll(app_node, 20)), "the program is on the accessibility bus")

    # The four table windows from the tray menu (the main window with "Восстановить"); the
    # passwords window last, so that it lies on top.
    for keys, key in ((["Up"] * 3, "Form2"), (["Up"] * 5, "Form4"), (["Up"] * 6, "Form5"),
                      (["Up"] * 4, "Form3")):
        tray_menu(*keys, "Return")
        check(bool(poll(lambda: windows(WINDOWS[key]), 10)), f"{key} is shown")
    form3 = poll(lambda: frame_named(" Пароли "), 10)
    check(form3 is not None, "the passwords window is a frame named by its caption")

    if form3 is not None:
        grid = poll(lambda: (find(form3, "table", "Таблица: пароли") or [None])[0], 10)
        check(grid is not None, "the passwords grid is named 'Таблица: пароли'")
        table = grid.queryTable()
        column = next(c for c in range(table.nColumns) if table.getColumnDescription(c) == "Пароль"
                      or (table.getColumnHeader(c) and table.getColumnHeader(c).name == "Пароль"))
        row = next(r for r in range(table.nRows) if table.getAccessibleAt(r, 0).name == "alpha")
        cell = table.getAccessibleAt(row, column)
        check(cell.name == "*" * len(PASSWORD), f"the password cell reads as asterisks ({cell.name!r})")
        # Onto the row first (the name cell), then the password: a cell click copies it.
        click(table.getAccessibleAt(row, 0))
        click(cell)
        check(poll(lambda: clipboard() == PASSWORD, 5), "a click on the password copies it")
        # The second click on the current cell opens the masked editor: type at its end,
        # cancel; then open it again, replace the password and post with Enter.
        # The editor is no child of the table in the tree: the listener hears it take focus.
        def editor_focus(focused, since):
            def seen():
                heard = [json.loads(line) for line in open(events, encoding="utf-8")][since:]
                return any(e["type"] == "object:state-changed:focused" and e["detail1"] == focused
                           and e.get("source", [""])[0] == "Пароль" for e in heard)
            return seen

        def heard_so_far():
            return sum(1 for _ in open(events, encoding="utf-8"))

        mark = heard_so_far()
        click(cell, 20)
        check(bool(poll(editor_focus(1, mark), 5)), "the masked editor opens, named by its column")
        run("xdotool", "key", "End")
        run("xdotool", "type", "--delay", "30", TYPED)
        mark = heard_so_far()
        run("xdotool", "key", "Escape")
        check(bool(poll(editor_focus(0, mark), 5)), "Escape closes the editor")
        mark = heard_so_far()
        click(table.getAccessibleAt(row, column), -20)
        check(bool(poll(editor_focus(1, mark), 5)), "the masked editor opens again")
        run("xdotool", "key", "ctrl+a")
        run("xdotool", "type", "--delay", "30", NEW_PASSWORD)
        mark = heard_so_far()
        run("xdotool", "key", "Return")
        check(bool(poll(editor_focus(0, mark), 5)), "Enter posts and closes the editor")
        click(table.getAccessibleAt(row, 0))
        click(table.getAccessibleAt(row, column), 20)
        check(poll(lambda: clipboard() == NEW_PASSWORD, 5), "the edited password was posted and copies")
        # The cell box masks while it holds a password: type into it too.
        cellbox = (find(form3, "password text", "Содержимое ячейки") or find(form3, "text", "Содержимое ячейки") or [None])[0]
        check(cellbox is not None, "the cell box is named by its hint")
        if cellbox is not None:
            click(cellbox)
            run("xdotool", "key", "End")
            run("xdotool", "type", "--delay", "30", TYPED)

    # The walk: every window of the set that is shown, every control in it.
    named, unnamed, texts = [], [], []
    for key, title in WINDOWS.items():
        w = frame_named(title.strip("^$"))
        check(w is not None and w.getRoleName() in ("frame", "dialog"),
              f"{key} is a frame or dialog named by its caption")

        def visit(n):
            texts.extend(readable(n))
            state = n.getState()
            if n.getRoleName() in INTERACTIVE and state.contains(pyatspi.STATE_SHOWING):
                (named if (n.name or "").strip() else unnamed).append(f"{key}: {n.getRoleName()}")
        walk(w, visit)
    print(f"controls over the four table windows: {len(named)} named, {len(unnamed)} unnamed",
          flush=True)
    for u in unnamed:
        print("  unnamed:", u)
    check(len(named) > 40 and not unnamed, "every control the user can reach has a name")
    check(not [t for t in texts if any(s in t for s in SECRETS)],
          "no name, description or text of any control holds a password")

    # What the listener heard: many events, none holding a password.
    os.killpg(listener.pid, signal.SIGTERM)
    listener.wait(10)
    lines = [json.loads(line) for line in open(events, encoding="utf-8") if line.strip()]
    text_events = [e for e in lines if e["type"].startswith("object:text-changed")]
    print(f"events heard: {len(lines)}, of them text changes: {len(text_events)}", flush=True)
    check(len(text_events) > 10, "the listener heard the text changes")
    leaks = [e for e in lines if any(s in json.dumps(e, ensure_ascii=False) for s in SECRETS)]
    for e in leaks[:5]:
        print("  leak:", e)
    check(not leaks, "no accessibility event holds a password")
    check(any("*" in e["data"] for e in text_events), "masked changes are told as asterisks")

    # A crash of the program, passwords in memory, leaves no core in its folder.
    limits = open(f"/proc/{app.pid}/limits").read()
    core_line = next((line for line in limits.splitlines() if line.startswith("Max core file size")), "")
    check(core_line.split()[4:6] == ["0", "0"], "the program's core limit is 0: " + core_line)
    os.kill(app.pid, signal.SIGSEGV)
    app.wait(10)
    check(app.returncode == -signal.SIGSEGV, f"the program died of the crash ({app.returncode})")
    cores = [f for f in os.listdir(datadir) if f.startswith("core")]
    check(not cores, f"no core file in the program's folder {cores}")
    # The control: a plain process crashing the same way in the same folder leaves one where
    # this system writes cores to the crashing process's folder.
    pattern = open("/proc/sys/kernel/core_pattern").read().strip()
    if pattern.startswith("core"):
        plain = subprocess.Popen(["bash", "-c", "ulimit -c unlimited && exec sleep 30"], cwd=datadir)

        def running_sleep():
            try:
                return open(f"/proc/{plain.pid}/comm").read().strip() == "sleep"
            except OSError:
                return False
        check(bool(poll(running_sleep, 10)), "the control process runs")
        os.kill(plain.pid, signal.SIGSEGV)
        plain.wait(10)
        cores = [f for f in os.listdir(datadir) if f.startswith("core")]
        check(bool(cores), "the control crash of a plain process does leave a core")
        for f in cores:
            os.remove(os.path.join(datadir, f))
    else:
        print(f"note: cores go to {pattern!r} here; the control crash is left out")
finally:
    stop_all()
finish()
