#!/usr/bin/env python3
"""End-to-end run of the real program under Xvfb with an XEmbed tray (trayer).

usage: e2e.py KELVARIN KELVARIN_TABLES XKBGROUP
Waits are polling loops with a deadline; a missing tool skips the run (exit 77) with the
reason printed.
"""
import os
import subprocess
import sys
from urllib.parse import unquote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, clipboard, env, finish, geometry, make_tables, net_state,  # noqa: E402
                     openlog, poll, require, run, settled_icon, stacked_above, start, start_tray,
                     start_xvfb, stop, stop_all, tray_icon, tray_menu, windows, work)

kelvarin, tables_tool, xkbgroup = (os.path.abspath(a) for a in sys.argv[1:4])
require(*TOOLS, "xmessage")


def dismiss_boxes(expected_count, timeout=15):
    texts = []
    for _ in range(expected_count):
        w = poll(lambda: windows("^Kelvarin v1.0$"), timeout)
        if not w:
            break
        w = w[0]
        check("_NET_WM_STATE_SKIP_TASKBAR" in net_state(w) and "_NET_WM_STATE_SKIP_PAGER" in net_state(w),
              "error box kept off taskbar and pager")
        x, y, wd, ht = geometry(w)
        texts.append(w)
        run("xdotool", "mousemove", str(x + wd - 45), str(y + ht - 22), "click", "1")
        poll(lambda: w not in windows("^Kelvarin v1.0$"), 5)
    return texts


try:
    # No display: said so, non-zero exit, before any X server is there.
    nodisplay = dict(env)
    nodisplay.pop("DISPLAY", None)
    r = subprocess.run([kelvarin], env=nodisplay, capture_output=True, text=True, timeout=30)
    check(r.returncode != 0 and "DISPLAY" in r.stderr, "without a display: message and non-zero exit")

    start_xvfb()
    # No tray at all: after its wait the program says so in the error box, reads no table,
    # tells on standard error what the desktop lacks and how to get it, and ends with 1.
    notray_dir = os.path.join(work, "notray")
    os.makedirs(notray_dir)
    lone = start("dbus-run-session", "--", kelvarin, cwd=notray_dir)
    boxes = dismiss_boxes(1, 25)
    check(len(boxes) == 1, "without a tray: the error box")
    try:
        lone_rc = lone.wait(10)
    except subprocess.TimeoutExpired:
        lone_rc = None
    said = lone.stdout.read() if lone_rc is not None else ""
    check(lone_rc == 1, f"without a tray: exit code 1 (got {lone_rc})")
    check("Kelvarin: рабочему столу нужна системная область уведомлений (XEmbed или StatusNotifierItem); "
          "в GNOME включите расширение AppIndicator" in said, "without a tray: the line on standard error: " + said)

    start_tray()

    have_tables = os.path.exists(tables_tool)
    rows = {}
    if have_tables:
        datadir, have_rows = make_tables(tables_tool, "clip.cds", [
            "Строка символов,Комментарии,Файл,Раздел,Подраздел",
            "привет мир,первая,notes.txt,раздел1,подраздел1",
            "яблоко,вторая,отчёт.txt,раздел2,подраздел2",
        ])
        # The open column: row 2 names a file of the data folder, row 1 a name that is no
        # file there (and must not become a web address).
        open(os.path.join(datadir, "отчёт.txt"), "w").close()
    else:
        print(f"note: {tables_tool} not built; the cell checks are left out")
        datadir = os.path.join(work, "tables")
        os.makedirs(datadir)
        have_rows = False

    # 1. Start: only the tray icon.
    app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
    icon = poll(tray_icon, 15)
    check(bool(icon), "tray icon embedded in trayer")
    if not have_tables:
        dismiss_boxes(4)   # no table files at all: one box per table
    icon_id = int(icon[0], 16) if icon else -1
    mapped = [w for w in run("xdotool", "search", "--onlyvisible", "--class", "kelvarin").stdout.split()
              if int(w) != icon_id]
    check(not mapped, "no window of the program mapped after start "
          + str([run("xdotool", "getwindowname", w).stdout.strip() for w in mapped]))
    run("import", "-window", "root", os.path.join(work, "after-start.png"))

    # 2. Double click on the icon maps Form2.
    icon = settled_icon() or icon
    if icon:
        run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "--repeat", "2", "--delay", "60", "1")
    form2 = poll(lambda: windows("^ Kelvarin 1.0$"), 10)
    if check(bool(form2), "double click maps the window titled ' Kelvarin 1.0'"):
        st = net_state(form2[0])
        check("_NET_WM_STATE_SKIP_TASKBAR" in st and "_NET_WM_STATE_SKIP_PAGER" in st,
              "Form2 kept off taskbar and pager")
        run("import", "-window", "root", os.path.join(work, "form2.png"))

        # Another program's window over the main window. There is no window manager, so no
        # window of ours has been active yet: a double click brings the main window forward.
        fx, fy, fw, fh = geometry(form2[0])
        other = start("xmessage", "-geometry", f"{fw}x{fh}+{fx}+{fy}", "another program")
        cover = poll(lambda: run("xdotool", "search", "--onlyvisible", "--class", "Xmessage").stdout.split(), 10)
        if check(bool(cover), "another program's window is up"):
            run("xdotool", "windowraise", cover[0])
            check(bool(poll(lambda: stacked_above(cover[0], form2[0]), 5)), "it covers the main window")
            icon = settled_icon() or icon
            run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "--repeat", "2", "--delay", "60", "1")
            check(bool(poll(lambda: stacked_above(form2[0], cover[0]), 5)),
                  "with none of its windows active yet, a double click brings the main window forward")
        stop(other)

    # 3. A click on a cell copies it and locks the Russian group.
    if form2 and have_rows:
        run("setxkbmap", "-layout", "us,ru")
        check(run(xkbgroup).stdout.split()[0] == "0", "starts in the first group")
        x, y, _, _ = geometry(form2[0])

        def click_until(points, text):
            # A miss costs the whole deadline, but a copy that came after a shorter one
            # would be credited to the next point, on a loaded machine a row too far.
            for px, py in points:
                run("xdotool", "mousemove", str(x + px), str(y + py), "click", "1")
                if poll(lambda: clipboard() == text, 1.0):
                    return py
            return None

        # The rows lie below the menu bar, the row of buttons and the grid's header. A press
        # on the current cell (row 1 at first) opens its editor and copies nothing, so the
        # first copy comes from row 2.
        row2 = click_until([(120, dy) for dy in range(60, 130, 3)], "яблоко")
        check(row2 is not None, "click on a cell copies its text (row 2)")
        check("Russian" in run(xkbgroup).stdout, "the Russian group is locked")
        row1 = None
        if row2 is not None:
            row1 = click_until([(120, dy) for dy in range(row2 - 6, 50, -3)], "привет мир")
            check(row1 is not None, "click on another cell copies its text (row 1)")
        if row1 is not None:
            # The open column "Файл" lies beyond the visible part: the keyboard moves the
            # current cell to the column after it, and the grid scrolls both into view.
            run("xdotool", "key", "Escape", "Right", "Right", "Right")
            # Clicks go to row 2 and row 1 in turn, so no click lands on the current cell
            # and each one copies a text of its row, awaited with a generous deadline.
            values = {row1: ("привет мир", "первая", "notes.txt", "раздел1", "подраздел1"),
                      row2: ("яблоко", "вторая", "отчёт.txt", "раздел2", "подраздел2")}

            def copied(dx, row):
                before = clipboard()
                run("xdotool", "mousemove", str(x + dx), str(y + row), "click", "1")
                return poll(lambda: (lambda c: c if c in values[row] and c != before else None)(clipboard()), 5)

            report = "file://" + os.path.join(os.path.realpath(datadir), "отчёт.txt")
            logged = lambda: open(openlog).read().splitlines() if os.path.exists(openlog) else []  # noqa: E731
            file_x = None
            for dx in range(740, 150, -20):
                if copied(dx, row2) == "отчёт.txt":
                    file_x = dx
                    break
                copied(dx, row1)
            if check(file_x is not None, "a click in the open column copies its text"):
                check(bool(poll(lambda: logged(), 5)) and [unquote(a) for a in logged()] == [report],
                      f"an existing file reaches xdg-open as one file URL: {logged()}")
                # A name that is no file here is copied (the open step comes before the copy)
                # but not opened. The existing file clicked after it closes the sequence: by
                # the time its second line is logged, a line for the name would be there.
                check(copied(file_x, row1) == "notes.txt", "a missing file name is copied")
                check(copied(file_x, row2) == "отчёт.txt", "the existing file is copied again")
                poll(lambda: len(logged()) >= 2, 5)
                check([unquote(a) for a in logged()] == [report, report],
                      f"a missing file name opens nothing (xdg-open log: {logged()})")
        else:
            check(False, "the open column is tried (no rows found)")

    # 4. A second start in the same folder shows the running copy's window and ends with 0.
    if form2 and icon:
        tray_menu("Up", "Up", "Return")   # "Свернуть"
        check(bool(poll(lambda: not windows("^ Kelvarin 1.0$"), 5)), "'Свернуть' hides Form2")
    second = run(kelvarin, cwd=datadir, timeout=30)
    check(second.returncode == 0, "second start exits with 0")
    check(bool(poll(lambda: windows("^ Kelvarin 1.0$"), 10)), "second start shows the main window")

    # 5. "Выход" from the tray menu ends the program with 0.
    if icon:
        tray_menu("Up", "Return")   # "Выход", the last item
    try:
        rc = app.wait(15)
    except subprocess.TimeoutExpired:
        rc = None
    check(rc == 0, f"'Выход' ends the program with 0 (got {rc})")

    # 6. With "clip2.cds" missing: the error box, then the program runs.
    if have_tables:
        os.remove(os.path.join(datadir, "clip2.cds"))
        app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
        # While that box waits, a second start is answered: Form2 exists already.
        if poll(lambda: windows("^Kelvarin v1.0$"), 15):
            again = run(kelvarin, cwd=datadir, timeout=30)
            check(again.returncode == 0 and bool(poll(lambda: windows("^ Kelvarin 1.0$"), 10)),
                  "a second start during the first one's error box shows Form2 and exits 0")
        boxes = dismiss_boxes(1)
        check(len(boxes) == 1, "a missing clip2.cds shows the error box")
        check(bool(poll(tray_icon, 10)) and app.poll() is None, "and the program runs on")
finally:
    stop_all()

finish()
