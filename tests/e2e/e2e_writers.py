#!/usr/bin/env python3
"""End-to-end run of other writers with the real program under Xvfb with an XEmbed tray:
the tables tool refused while the program holds its folder, a sealed passwords file renamed
over by another program while an edit is open (both versions kept, one box), and a change
with nothing being edited shown in the window.

usage: e2e_writers.py KELVARIN KELVARIN_TABLES
Waits are polling loops with a deadline; a missing tool skips the run (exit 77) with the
reason printed.
"""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, click, clipboard, finish, geometry, make_tables, poll,  # noqa: E402
                     require, require_built, run, start, start_tray, start_xvfb, stop_all,
                     tray_icon, tray_menu, windows, work)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
require(*TOOLS)
require_built(tables_tool)

HEADER = "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле"
ROW_H = 18                    # the grid's fixed row height
NAV_BUTTONS = 9               # First Prior Next Last Insert Delete Edit Post Cancel
NAV_INSERT, NAV_POST = 4, 7
PASSWORDS = "^ Пароли $"
BOX = "^Kelvarin v1.0$"



def other_version(name, rows):
    """A sealed passwords table made elsewhere with the same user's key, ready to be renamed
    over the program's file."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    run(tables_tool, "init", folder)
    csv = os.path.join(work, name + ".csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in [HEADER] + rows)
    r = run(tables_tool, "import", os.path.join(folder, "clip1.cds"), csv)
    check(r.returncode == 0, f"the other version '{name}' is made: " + r.stderr.strip())
    return os.path.join(folder, "clip1.cds")


def exported(path):
    return run(tables_tool, "export", path).stdout


try:
    start_xvfb()
    start_tray()
    datadir, _ = make_tables(tables_tool, "clip1.cds", [
        HEADER, "alpha,Sekret42,запись 1,,,,,,,,", "beta,Qwerty-7,запись 2,,,,,,,,"])
    clip1 = os.path.join(datadir, "clip1.cds")
    csv = os.path.join(work, "more.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("Комментарии,Имя\nзапись 9,gamma\n")

    app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
    check(bool(poll(tray_icon, 15)), "tray icon embedded in trayer")

    # 1. The tables tool writes nothing in the folder of the running program.
    before = open(clip1, "rb").read()
    r = run(tables_tool, "import", "clip1.cds", csv, cwd=datadir)
    check(r.returncode == 1 and os.path.realpath(datadir) in r.stderr and "закройте программу" in r.stderr,
          "import while the program runs is refused, naming the folder: " + r.stderr.strip())
    r = run(tables_tool, "init", datadir)
    check(r.returncode == 1 and "закройте программу" in r.stderr, "so is init")
    check(open(clip1, "rb").read() == before, "and the file is unchanged")
    check("Sekret42" in exported(clip1), "export still works while the program runs")

    # 2. Another program renames its version over clip1.cds while a new record is being
    # typed; the post keeps their version beside the table, saves ours, and says so once.
    tray_menu("Up", "Up", "Up", "Up", "Return")   # "Пароли"
    form3 = poll(lambda: windows(PASSWORDS), 10)
    if check(bool(form3), "the tray menu shows the passwords window"):
        x, y, _, _ = geometry(form3[0])
        gx, gy = x + 8, y + 8
        # Row 2 by its name (a press on row 1, the current one, opens its editor instead).
        hit = None
        for dy in range(24, 80, 2):
            click(gx + 40, gy + dy)
            if poll(lambda: clipboard() == "beta", 0.4):
                hit = gy + dy
                break
        if check(hit is not None, "a click on row 2 copies its name"):
            row1 = hit - ROW_H
            theirs = other_version("theirs", ["omega,Their-pw,их запись,,,,,,,,"])
            click(x + 72 + 20, y + 488 + 8)           # "Ввод данных"
            click(gx + 300, row1)                     # the grid takes the focus back
            run("xdotool", "key", "Home")
            nav = lambda i: (x + 413 + i * (333 // NAV_BUTTONS) + 333 // NAV_BUTTONS // 2, y + 484 + 11)  # noqa: E731
            click(*nav(NAV_INSERT))
            run("xdotool", "key", "Right")
            run("xdotool", "type", "--delay", "30", "New-pw-5")
            run("xdotool", "key", "Tab")
            run("xdotool", "type", "--delay", "30", "моя запись")
            os.rename(theirs, clip1)
            click(*nav(NAV_POST))
            boxes = poll(lambda: windows(BOX), 10)
            check(len(boxes or []) == 1, "one box tells of the kept version")
            kept = poll(lambda: [n for n in os.listdir(datadir) if n.startswith("clip1.cds.") and n.endswith(".conflict")], 5)
            if check(len(kept or []) == 1, f"their version is kept beside the table: {kept}"):
                k = exported(os.path.join(datadir, kept[0]))
                check("Their-pw" in k and "Sekret42" not in k, "the kept file holds their version")
                data = open(os.path.join(datadir, kept[0]), "rb").read()
                check(b"Their-pw" not in data, "and stays sealed")
            mine = exported(clip1)
            check("моя запись" in mine and "Sekret42" in mine and "Qwerty-7" in mine and "Their-pw" not in mine,
                  "clip1.cds holds the window's table with the new record: " + mine.replace("\n", " | "))
            check(b"New-pw-5" not in open(clip1, "rb").read(), "clip1.cds stays sealed")
            if boxes:
                bx, by, bw, bh = geometry(boxes[0])
                click(bx + bw - 45, by + bh - 22)   # its OK button
                check(bool(poll(lambda: not windows(BOX), 5)), "the box closes")

            # 3. Nothing being edited: a new version is shown by the window itself.
            click(x + 224 + 20, y + 488 + 8)          # back to "Копирование в буфер"
            newer = other_version("newer", ["psi,P1,а-первая,,,,,,,,", "rho,P2,б-вторая,,,,,,,,"])
            os.rename(newer, clip1)

            def shows_rho():
                click(gx + 40, hit)
                return clipboard() == "rho"
            check(bool(poll(shows_rho, 10, 0.3)), "the window shows the new version (row 2 is 'rho')")
            check(not windows(BOX), "and shows no box for it")
            check(len([n for n in os.listdir(datadir) if n.endswith(".conflict")]) == 1,
                  "nothing more is kept")

    # 4. The lock goes with the process: once the program is gone (even killed, with no
    # chance to clean up), the tool writes again.
    os.killpg(app.pid, signal.SIGKILL)
    app.wait(15)
    # The process is reaped a moment after its session runner.
    r = poll(lambda: (lambda r: r if r.returncode == 0 else None)(
        run(tables_tool, "import", "clip1.cds", csv, cwd=datadir)), 10, 0.2)
    r = r or run(tables_tool, "import", "clip1.cds", csv, cwd=datadir)
    check(r.returncode == 0 and "запечатан" in r.stdout,
          "after the program is gone, import works and keeps the table sealed: " + r.stderr.strip())
finally:
    stop_all()

finish()
