#!/usr/bin/env python3
"""End-to-end run of the boxes and the tray with the real program under Xvfb with an XEmbed
tray (trayer): the tray menu's "Выход" ends the program during a start-up error box and
during the empty-column warning, a data folder that cannot be used is told in a box, another window's cell copies while the warning is up, and
a double click with the middle button shows the main window.

usage: e2e_boxes.py KELVARIN KELVARIN_TABLES
Waits are polling loops with a deadline; a missing tool skips the run (exit 77).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, click, clipboard, finish, geometry, make_tables, poll,  # noqa: E402
                     require, require_built, run, settled_icon, start, start_tray, start_xvfb,
                     stop_all, tray_menu, windows, work)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
require(*TOOLS)
require_built(tables_tool)

MAIN = "^ Kelvarin 1.0$"
PASSWORDS = "^ Пароли $"
BOX = "^Kelvarin v1.0$"
WARNING = "^Для поиска необходимо:$"



def ended(p, timeout=10):
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def show_main(icon, button="1"):
    run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "--repeat", "2", "--delay", "60", button)
    return poll(lambda: windows(MAIN), 10)


try:
    start_xvfb()
    start_tray()

    # 1. A start-up error box (no table files at all): the tray menu works, and "Выход"
    # ends the program there, exit status 0, with no box after it. Standard error says
    # where the menu entry's tables are.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    app = start("dbus-run-session", "--", kelvarin, cwd=empty)
    check(bool(poll(lambda: windows(BOX), 15)), "start-up: the first error box is up")
    tray_menu("Up", "Return")                        # the last item, "Выход"
    rc = ended(app)
    check(rc == 0, f"'Выход' during a start-up box ends the program with 0 (got {rc})")
    check(not windows(BOX), "no further box comes up")
    said = app.stdout.read() if rc is not None else ""
    named = f"Kelvarin: в папке {empty} нет ни одной таблицы" in said and "kelvarin --data-dir" in said
    check(named, "in a folder without tables, standard error names --data-dir" + ("" if named else ": " + said))

    # 2. A data folder that cannot be used, as a menu entry or a launcher starts the program
    # (nobody reads standard error there): a box says why, the program waits for it, then
    # ends with 1 (and standard error has the same).
    blocked = os.path.join(work, "data-is-a-file")
    open(blocked, "w").close()
    missing = os.path.join(work, "nowhere")
    for what, args, extra, said in (
            ("a folder that is not there", ["--data-dir=" + missing], {},
             f"kelvarin: не удалось перейти в папку {missing}: её нет"),
            ("a per-user folder that cannot be made", ["--data-dir"], {"XDG_DATA_HOME": blocked},
             f"kelvarin: Нет папки {blocked}/kelvarin/tables и создать её не удалось")):
        app = start(kelvarin, *args, extra_env=extra, cwd=work)
        box = poll(lambda: windows(BOX), 15)
        check(bool(box) and app.poll() is None, f"{what}: the error box is up, the program waits")
        if box:
            x, y, wd, ht = geometry(box[0])
            click(x + wd - 45, y + ht - 22)          # its only button, OK
        rc = ended(app)
        out = app.stdout.read() if rc is not None else ""
        check(rc == 1 and said in out, f"{what}: after the box, exit status 1 (got {rc}) and {out!r}")

    # 3. The empty-column warning has no owner: while it is up the passwords window opens
    # from the tray, its cells copy, and "Выход" ends the program.
    datadir, _ = make_tables(tables_tool, "clip1.cds", [
        "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле",
        "alpha,Sekret42,запись 1,,,,,,,,",
        "beta,Qwerty-7,запись 2,,,,,,,,",
    ])
    app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
    icon = settled_icon()
    check(bool(icon), "tray icon embedded in trayer")
    form2 = show_main(icon) if icon else None
    check(bool(form2), "a double click shows the main window")
    if form2:
        x, y, _, _ = geometry(form2[0])
        # The search button lies below the menu bar, whose height is the font's: from below
        # upwards until the warning comes.
        warned = False
        for dy in range(470, 440, -2):
            click(x + 488 + 28, y + dy)
            if poll(lambda: windows(WARNING), 1.0):
                warned = True
                break
        check(warned, "a search with an empty column box shows the warning")
        tray_menu("Up", "Up", "Up", "Up", "Return")  # "Пароли"
        form3 = poll(lambda: windows(PASSWORDS), 10)
        check(bool(form3), "with the warning up, the tray's 'Пароли' shows the passwords window")
        if form3:
            fx, fy, _, _ = geometry(form3[0])
            copied = False
            for dy in range(24, 70, 2):             # row 2 ("beta") of column "Имя"
                click(fx + 8 + 40, fy + 8 + dy)
                if poll(lambda: clipboard() == "beta", 0.6):
                    copied = True
                    break
            check(copied, "with the warning up, a cell of the passwords window copies")
        check(bool(windows(WARNING)), "the warning is still up")
        tray_menu("Up", "Return")                    # "Выход"
        rc = ended(app)
        check(rc == 0, f"'Выход' during the warning ends the program with 0 (got {rc})")

    # 4. A double click with the middle button on the icon shows the main window (Qt reports
    # only the left button's double click on an XEmbed icon).
    app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
    icon = settled_icon()
    if check(bool(icon), "tray icon embedded again"):
        check(bool(show_main(icon, "2")), "a middle-button double click shows the main window")
    check(app.poll() is None, "the program runs on")
finally:
    stop_all()
finish()
