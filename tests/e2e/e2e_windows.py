#!/usr/bin/env python3
"""End-to-end run of the passwords window and the main window's menu with the real program
under Xvfb with an XEmbed tray (trayer).

usage: e2e_windows.py KELVARIN KELVARIN_TABLES [SHOTS_DIR]
Screenshots of the passwords, registrations and forms windows, the help window and the about
box go to SHOTS_DIR when given. Waits are polling loops with a deadline; a missing tool skips
the run (exit 77) with the reason printed.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, click, clipboard, finish, geometry, make_tables, openlog,  # noqa: E402
                     poll, require, require_built, run, settled_icon, stacked_above, start,
                     start_tray, start_xvfb, stop_all, tray_icon, tray_menu, windows, work)

kelvarin, tables_tool = (os.path.abspath(a) for a in sys.argv[1:3])
shots = sys.argv[3] if len(sys.argv) > 3 else None
require(*TOOLS, "import", "convert", "compare")
require_built(tables_tool)

ROW_H = 18                    # the grid's fixed row height
NAV_BUTTONS = 9               # First Prior Next Last Insert Delete Edit Post Cancel
NAV_INSERT, NAV_POST = 4, 7
URL2 = "https://login.example.net/kel-e2e-vhod2"
PASSWORD = "Qwerty-7"         # shown as eight asterisks
STARS = "********"            # a password that is asterisks itself: the masked look of PASSWORD
NEW_COMMENT = "тайный отзыв"
NEW_PASSWORD = "Zx9-hidden"

PASSWORDS = "^ Пароли $"
MAIN = "^ Kelvarin 1.0$"


def snap(w, name):
    """A screenshot of window w; also kept in the shots folder when one is given."""
    path = os.path.join(work, name + ".png")
    run("import", "-window", w, path)
    if shots:
        os.makedirs(shots, exist_ok=True)
        shutil.copy(path, os.path.join(shots, name + ".png"))
    return path


def crop(png, x, y, w, h, name):
    out = os.path.join(work, name + ".png")
    run("convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", out)
    return out


def same_pixels(a, b):
    r = run("compare", "-metric", "AE", a, b, "null:")
    return r.stderr.strip().split()[0] == "0" if r.stderr.strip() else False


def has_ink(png):
    """Some pixel darker than half grey: the crop shows text, not an empty box."""
    r = run("convert", png, "-colorspace", "Gray", "-format", "%[fx:minima]", "info:")
    try:
        return float(r.stdout.strip()) < 0.5
    except ValueError:
        return False


def pixel_column(png, x, y0, y1):
    r = run("convert", png, "-crop", f"1x{y1 - y0}+{x}+{y0}", "+repage", "txt:-")
    colours = []
    for line in r.stdout.splitlines()[1:]:
        colours.append(line.split()[2] if len(line.split()) > 2 else "")
    return colours



def new_popup(before):
    """The window that a menu has just popped up (a new mapped window of the program)."""
    return poll(lambda: sorted(set(run("xdotool", "search", "--onlyvisible", "--class", "kelvarin")
                                   .stdout.split()) - before), 5)


def program_windows():
    return set(run("xdotool", "search", "--onlyvisible", "--class", "kelvarin").stdout.split())


try:
    start_xvfb()
    start_tray()

    datadir, _ = make_tables(tables_tool, "clip1.cds", [
        "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле",
        "alpha,Sekret42,запись 1,,,,,,,,",
        f"beta,{PASSWORD},запись 2,,,,,{URL2},,,",
        f"gamma,{STARS},запись 3,,,,,,,,",
        "delta,Abcdefgh,запись 4,,,,,,,,",
    ])
    clip1 = os.path.join(datadir, "clip1.cds")

    app = start("dbus-run-session", "--", kelvarin, cwd=datadir)
    check(bool(poll(tray_icon, 15)), "tray icon embedded in trayer")

    # 1. "Пароли" from the tray menu: the fifth item, fourth from the end counting the last.
    tray_menu("Up", "Up", "Up", "Up", "Return")
    form3 = poll(lambda: windows(PASSWORDS), 10)
    check(bool(form3), "the tray menu's 'Пароли' shows the window ' Пароли '")
    if form3:
        f3 = form3[0]
        x, y, _, _ = geometry(f3)
        gx, gy = x + 8, y + 8                 # the grid's place in the window

        def click_until(points, text, wait=1.0):
            for px, py in points:
                click(px, py)
                if poll(lambda: clipboard() == text, wait):
                    return (px, py)
            return None

        # Row 1 is the current row at first and a press there opens the editor: find row 2
        # by its name "beta" (column "Имя", the first after the indicator).
        hit = click_until([(gx + 40, gy + dy) for dy in range(24, 80, 2)], "beta")
        check(hit is not None, "click on a cell of the passwords window copies its text")
        shot = snap(f3, "form3-rows")
        # Row boundaries: the horizontal grid lines, read down a blank stretch of "Комментарии".
        col = pixel_column(shot, 8 + 12 + 60 + 59 + 250, 8, 8 + 19 + 6 * ROW_H)
        base = max(set(col), key=col.count)
        lines = [i + 8 for i, c in enumerate(col) if c != base]
        row2_y = hit[1] - y if hit else 0
        above = [ln for ln in lines if ln < row2_y]
        row2_top = (max(above) + 1) if above else row2_y - ROW_H // 2
        top = lambda row: y + row2_top + (row - 2) * ROW_H   # noqa: E731  screen top of a row
        mid = lambda row: top(row) + ROW_H // 2             # noqa: E731

        # The column "Пароль": the second one, 59 pixels wide.
        pw_x = gx + 60 + 59 // 2 + 14
        cellbox = (168 + 3, 444 + 3, 305 - 6, 21 - 6)        # inside the cell box's frame
        # Row 2's password: the real text on the clipboard, asterisks in the cell box.
        click(pw_x, mid(2))
        check(bool(poll(lambda: clipboard() == PASSWORD, 5)), "a 'Пароль' cell copies the real password")
        masked_box = crop(snap(f3, "form3-password"), *cellbox, "box-masked")
        # Row 3 holds eight asterisks themselves: what the cell box must look like.
        click(pw_x, mid(3))
        check(bool(poll(lambda: clipboard() == STARS, 5)), "a password of asterisks is copied as such")
        stars_box = crop(snap(f3, "form3-stars"), *cellbox, "box-stars")
        check(has_ink(stars_box), "the cell box shows the asterisks")
        check(same_pixels(masked_box, stars_box), "the cell box shows the password as one asterisk per character")
        # The grid: with the current cell elsewhere, rows 2 and 3 of "Пароль" look the same.
        click(gx + 40, mid(1))
        check(bool(poll(lambda: clipboard() == "alpha", 5)), "a 'Имя' cell copies its text")
        grid = snap(f3, "form3-grid")
        cell = lambda row, cx: crop(grid, cx - x - 24, top(row) - y + 2, 48, ROW_H - 4,  # noqa: E731
                                     f"cell-{row}-{cx}")
        check(has_ink(cell(3, pw_x)), "the grid shows the asterisks")
        check(same_pixels(cell(2, pw_x), cell(3, pw_x)),
              "the grid shows the password as one asterisk per character")
        check(not same_pixels(cell(2, gx + 40), cell(3, gx + 40)),
              "cells of different texts look different (the comparison sees text)")

        # "Вход2", the eighth column, lies beyond the visible part: the keyboard takes the
        # current cell there (row 1) and the grid scrolls it into view; then row 2 is clicked
        # from the right until the address reaches xdg-open.
        run("xdotool", "key", *(["Right"] * 7))
        for dx in range(735, 20, -20):
            click(gx + dx, mid(2))
            if poll(lambda: os.path.exists(openlog) and URL2 in open(openlog).read(), 1.0):
                break
        logged = open(openlog).read().split("\n") if os.path.exists(openlog) else []
        check(logged[:1] == [URL2] and not any(logged[1:]), f"a 'Вход2' cell is opened with the shell: {logged}")
        check(bool(poll(lambda: clipboard() == URL2, 5)), "and its text is on the clipboard")

        # A new record in data-entry mode: navigator insert, type the password and the
        # comments, post with the navigator.
        run("setxkbmap", "-layout", "us,ru")      # the clicks above locked the Russian group
        before = open(clip1, "rb").read()
        click(x + 72 + 20, y + 488 + 8)            # "Ввод данных"
        # The radio button took the focus: a click on row 1 gives it back to the grid (in
        # data-entry mode a click copies nothing), Home goes to the first column.
        click(gx + 300, mid(1))
        run("xdotool", "key", "Home")
        clip_before = clipboard()
        nav = lambda i: (x + 413 + i * (333 // NAV_BUTTONS) + 333 // NAV_BUTTONS // 2, y + 484 + 11)  # noqa: E731
        click(*nav(NAV_INSERT))
        snap(f3, "form3-inserting")
        # The new record takes the current row and column "Имя": on to "Пароль", type the
        # password, then Tab to "Комментарии".
        run("xdotool", "key", "Right")
        run("xdotool", "type", "--delay", "30", NEW_PASSWORD)
        run("xdotool", "key", "Tab")
        run("xdotool", "type", "--delay", "30", NEW_COMMENT)
        snap(f3, "form3-typed")
        click(*nav(NAV_POST))
        check(clipboard() == clip_before, "in data-entry mode a click copies nothing")
        check(bool(poll(lambda: open(clip1, "rb").read() != before, 10)), "posting saves clip1.cds")
        r = run(tables_tool, "export", clip1)
        check(NEW_COMMENT in r.stdout and NEW_PASSWORD in r.stdout and r.stdout.count("\n") == 6,
              "the posted record holds the typed comments and password: " + r.stdout.replace("\n", " | "))
        data = open(clip1, "rb").read()
        for text in (NEW_COMMENT, NEW_PASSWORD, PASSWORD, "запись", URL2):
            for enc in ("utf-8", "cp1251", "utf-16-le"):
                check(text.encode(enc) not in data, f"clip1.cds holds no '{text}' in clear ({enc})")
        r = run(tables_tool, "info", clip1)
        check(r.returncode == 0 and "Хранение: запечатан" in r.stdout, "kelvarin-tables info: sealed")
        click(x + 224 + 20, y + 488 + 8)           # back to "Копирование в буфер"
        snap(f3, "form3")

    # Screenshots of the registrations and forms windows.
    for keys, title, name in ((["Up"] * 5, "^ Регистрация $", "form4"), (["Up"] * 6, "^ Форма $", "form5")):
        tray_menu(*keys, "Return")
        w = poll(lambda: windows(title), 10)
        if check(bool(w), f"the tray menu shows '{title.strip('^$')}'"):
            snap(w[0], name)

    # 2. The main window's menu. "Свернуть" hides every window first.
    tray_menu("Up", "Up", "Return")
    check(bool(poll(lambda: not windows(PASSWORDS), 5)), "'Свернуть' hides the passwords window")
    icon = settled_icon()
    if icon:
        run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "--repeat", "2", "--delay", "60", "1")
    form2 = poll(lambda: windows(MAIN), 10)
    check(bool(form2), "double click shows the main window")

    def menu_of(title_x):
        """Opens the menu bar's menu under title_x: 0 for ' Файл     ', 1 for 'Справка'.
        The titles' widths are the font's: a click at the bar's start opens the first menu,
        Right moves to the second. Returns the menu's window."""
        mx, my, _, _ = geometry(form2[0])
        before = program_windows()
        click(mx + 12, my + 10)
        popup = new_popup(before)
        if popup and title_x == 1:
            first_x = geometry(popup[0])[0]
            run("xdotool", "key", "Right")
            popup = poll(lambda: [w for w in sorted(program_windows() - before)
                                  if geometry(w)[0] > first_x + 20], 5)
        return popup

    if form2:
        # "Справка": Помощь, Cправка на WEB, separator, О программе. Up goes to the last item
        # whether the menu opened with its first item selected or with none.
        if check(bool(menu_of(1)), "the menu 'Справка' opens"):
            run("xdotool", "key", "Up", "Up", "Up", "Return")     # "Помощь"
            help6 = poll(lambda: windows("^ Помощь$"), 10)
            if check(bool(help6), "'Помощь' shows the help window"):
                hx, hy, _, _ = geometry(help6[0])
                run("xdotool", "mousemove", str(hx + 200), str(hy + 150), "click", "--repeat", "40", "5")
                # The picture once the scroll box has stopped moving: two shots alike.
                prev = [snap(help6[0], "help-a")]

                def still():
                    now = snap(help6[0], "help-b")
                    alike = same_pixels(prev[0], now)
                    shutil.copy(now, prev[0])
                    return alike
                check(bool(poll(still, 5, 0.2)), "the help window settles after scrolling")
                snap(help6[0], "help")
                run("xdotool", "key", "Return")
                check(bool(poll(lambda: not windows("^ Помощь$"), 5)), "Enter closes the help window")
        logged_before = open(openlog).read() if os.path.exists(openlog) else ""
        if check(bool(menu_of(1)), "the menu 'Справка' opens again"):
            run("xdotool", "key", "Up", "Return")                 # "О программе"
            about = poll(lambda: windows("^О программе $"), 10)
            if check(bool(about), "'О программе' shows the about box 'О программе '"):
                snap(about[0], "about")
                run("xdotool", "key", "Return")
                check(bool(poll(lambda: not windows("^О программе $"), 5)), "Enter closes the about box")
        logged_after = open(openlog).read() if os.path.exists(openlog) else ""
        check(logged_after == logged_before, "the menu picked no web page on the way")

        # The top button "Пароли" brings the passwords window up, above the main window.
        check(not windows(PASSWORDS), "the passwords window is hidden before the button")
        mx, my, _, _ = geometry(form2[0])
        snap(form2[0], "form2")
        # The top buttons stand just below the menu bar, whose height is the font's: try
        # from below upwards (the frame and the grid lie below them, the menu bar above).
        button_y = None
        for dy in range(44, 14, -3):
            click(mx + 40, my + dy)
            if poll(lambda: windows(PASSWORDS), 2.0):
                button_y = my + dy
                break
        shown = poll(lambda: windows(PASSWORDS), 5)
        check(bool(shown), "the top button 'Пароли' shows the passwords window")
        if shown:
            check(bool(poll(lambda: stacked_above(shown[0], form2[0]), 5)),
                  "the passwords window lies above the main window")
            # Already shown but under the main window: the button brings it to the front.
            run("xdotool", "windowraise", form2[0])
            if check(bool(poll(lambda: stacked_above(form2[0], shown[0]), 5)), "the main window raised"):
                click(mx + 40, button_y)
                check(bool(poll(lambda: stacked_above(shown[0], form2[0]), 5)),
                      "the button brings the visible passwords window to the front")
            run("xdotool", "windowraise", form2[0])   # uncover the main window's menu bar
            poll(lambda: stacked_above(form2[0], shown[0]), 5)

        # "Файл" -> "Выход" (its last item) ends the program with 0.
        if check(bool(menu_of(0)), "the menu ' Файл     ' opens"):
            run("xdotool", "key", "Up", "Return")
        try:
            rc = app.wait(15)
        except subprocess.TimeoutExpired:
            rc = None
        check(rc == 0, f"'Выход' ends the program with 0 (got {rc})")
finally:
    stop_all()

finish()
