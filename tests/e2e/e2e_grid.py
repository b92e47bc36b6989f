#!/usr/bin/env python3
"""End-to-end run of the main window's grid, typed as a user types, with the real program
under Xvfb with an XEmbed tray (trayer): text cp1251 cannot hold ends an edit without
harm (one box, also for the navigator's Delete, the program runs on, the text is kept to be
mended), Tab past a new record's last column leaves the editor over the record the table
went to, and after "Свернуть" and "Восстановить" from the tray the keys reach the grid. The
table file is read afterwards.

usage: e2e_grid.py KELVARIN KELVARIN_TABLES
Waits are polling loops with a deadline; a missing tool skips the run (exit 77).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, click, clipboard, finish, geometry, make_tables, poll,  # noqa: E402
                     require, require_built, run, settled_icon, start, start_tray, start_xvfb,
                     stop_all, tray_menu, windows)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
require(*TOOLS)
require_built(tables_tool)

MAIN = "^ Kelvarin 1.0$"
BOX = "^Kelvarin v1.0$"
ROW_H = 18
NAV_W = 333 // 9
NAV_DELETE = 5
NAV_POST = 7
QUESTION = "^Confirm$"



def key(*keys):
    run("xdotool", "key", "--delay", "40", *keys)


def typed(text):
    run("xdotool", "type", "--delay", "40", text)


def records(path):
    """The file's records as CSV lines, header first."""
    r = run(tables_tool, "export", path)
    return r.stdout.splitlines()


def boxes_settled(count, hold=1.5):
    """`count` error boxes are up and stay so for `hold` seconds (a second box would have
    come by then)."""
    if not poll(lambda: len(windows(BOX)) >= count, 10):
        return False
    end = time.monotonic() + hold
    while time.monotonic() < end:
        if len(windows(BOX)) != count:
            return False
        time.sleep(0.1)  # watching for a second box over a short span, not waiting for one
    return True


def close_box():
    w = windows(BOX)
    if not w:
        return False
    x, y, wd, ht = geometry(w[0])
    click(x + wd - 45, y + ht - 22)   # its only button, OK
    return bool(poll(lambda: not windows(BOX), 5))


try:
    start_xvfb()
    start_tray()
    datadir, _ = make_tables(tables_tool, "clip.cds", [
        "Строка символов,Комментарии,Файл,Раздел,Подраздел",
        "alpha,c-alpha,,,s-alpha",
        "bravo,c-bravo,,,s-bravo",
        "charlie,c-charlie,,,s-charlie",
    ])
    clip = os.path.join(datadir, "clip.cds")
    app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
    icon = settled_icon()
    check(bool(icon), "tray icon embedded in trayer")
    if icon:
        run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "--repeat", "2", "--delay", "60", "1")
    form2 = poll(lambda: windows(MAIN), 10)
    check(bool(form2), "a double click shows the main window")
    if form2:
        x, y, _, _ = geometry(form2[0])
        gx = x + 8
        # Row 1 ("bravo") found by its key: the grid's top depends on the menu bar's height.
        # Row 0 is current at first, and a press there would open the editor instead.
        bravo_y = None
        for dy in range(50, 140, 3):
            click(gx + 112, y + dy)
            if poll(lambda: clipboard() == "bravo", 0.6):
                bravo_y = y + dy
                break
        check(bravo_y is not None, "the grid's second row copies 'bravo'")
        if bravo_y:
            row = lambda r: bravo_y + (r - 1) * ROW_H  # noqa: E731
            menu_h = bravo_y - y - (28 + 19 + ROW_H + ROW_H // 2)
            run("setxkbmap", "-layout", "us,ru")       # the clicks locked the Russian group
            click(x + 72 + 20, y + 468 + menu_h + 8)   # "Ввод  данных"
            nav = lambda i: (x + 413 + i * NAV_W + NAV_W // 2, y + 466 + menu_h + 11)  # noqa: E731
            post = nav(NAV_POST)

            # 1. Text cp1251 cannot hold, ended by Tab and then by Enter: one box each, the
            # program runs on, the record stays in edit with the typed text, the file as it was.
            before = open(clip, "rb").read()
            click(gx + 600, row(0))                    # alpha's "Комментарии": current...
            click(gx + 600, row(0))                    # ... and a second press opens the editor
            key("ctrl+a")
            typed("café")
            for ending in ("Tab", "Return"):
                key(ending)
                check(boxes_settled(1), f"{ending}: exactly one box tells the refused text")
                check(app.poll() is None, f"{ending}: the program runs on")
                check(close_box(), f"{ending}: the box closes")
                check(app.poll() is None, f"{ending}: the program still runs after the box")
                click(gx + 600, row(0))                # back into the editor, still open
            # The navigator's Delete with the refused text still in the editor: the refusal is
            # the one box (the question would take the keyboard from the editor, which then
            # tries its text once more); nothing is asked, nothing deleted.
            click(*nav(NAV_DELETE))
            check(boxes_settled(1) and not windows(QUESTION),
                  "Delete: the refusal alone, no question")
            check(close_box(), "Delete: the box closes")
            if windows(QUESTION):
                key("Escape")                          # the question's Cancel
                poll(lambda: not windows(QUESTION), 5)
            click(gx + 600, row(0))                    # back into the editor, still open
            check(open(clip, "rb").read() == before, "the file is untouched by the refused text")
            # The user mends the text; it goes in and is posted.
            key("ctrl+a")
            typed("cafe")
            key("Return")
            click(*post)
            check(bool(poll(lambda: "alpha,cafe,,,s-alpha" in records(clip), 10)),
                  "the mended text is posted: " + " | ".join(records(clip)))

            # 2. A new record: key "zulu", Tab past its last column (it is posted and moves to
            # the end), then "9X" typed at the end of the cell the editor is open on.
            click(gx + 112, row(1))                    # bravo's key: current (no copy here)
            click(gx + 112, row(0))                    # alpha's key
            key("Insert")
            typed("zulu")
            key("Tab", "Tab", "Tab", "Tab", "Tab")
            key("End")
            typed("9X")
            key("Return")
            click(*post)
            want = ["Строка символов,Комментарии,Файл,Раздел,Подраздел", "alpha9X,cafe,,,s-alpha",
                    "bravo,c-bravo,,,s-bravo", "charlie,c-charlie,,,s-charlie", "zulu,,,,"]
            check(bool(poll(lambda: records(clip) == want, 10)),
                  "the text went into the record the editor showed, no other changed: "
                  + " | ".join(records(clip)))
            check(not windows(BOX), "no box on the way")

            # 3. A save that cannot be made (the file read-only, which binds root too): the box
            # "Cannot create file clip.cds.", the file as it was, and the change standing in
            # the table until the next save that succeeds writes it with its own.
            before = open(clip, "rb").read()
            os.chmod(clip, 0o444)
            for r, text in ((1, "c-ro"), (2, "c-rw")):
                click(gx + 600, row(r))                # the record's "Комментарии": current...
                click(gx + 600, row(r))                # ... and the editor
                key("ctrl+a")
                typed(text)
                key("Return")
                click(*post)
                if r == 1:
                    check(boxes_settled(1), "a save into a read-only file: one box")
                    check(close_box() and app.poll() is None, "the box closes, the program runs on")
                    check(open(clip, "rb").read() == before, "the read-only file is as it was")
                    os.chmod(clip, 0o644)
            want[2:4] = ["bravo,c-ro,,,s-bravo", "charlie,c-rw,,,s-charlie"]
            check(bool(poll(lambda: records(clip) == want, 10)),
                  "the next save writes the change that could not be saved too: " + " | ".join(records(clip)))
            check(not windows(BOX), "no box after the save that succeeded")

            # 4. "Свернуть" and "Восстановить" from the tray: the keyboard is the grid's again.
            # Down goes from bravo's comment to charlie's, and what is typed replaces it.
            click(gx + 600, row(1))                    # bravo's "Комментарии": current
            tray_menu("Up", "Up", "Return")            # "Свернуть"
            check(bool(poll(lambda: not windows(MAIN), 5)), "'Свернуть' hides the main window")
            tray_menu("Up", "Up", "Up", "Return")      # "Восстановить"
            check(bool(poll(lambda: windows(MAIN), 5)), "'Восстановить' shows it again")
            key("Down")
            typed("back")
            key("Return")
            click(*post)
            check(bool(poll(lambda: "charlie,back,,,s-charlie" in records(clip), 10)),
                  "arrows and typing reach the grid after the window came back: "
                  + " | ".join(records(clip)))
    check(app.poll() is None, "the program is still running at the end")
finally:
    stop_all()
finish()
