#!/usr/bin/env python3
"""End-to-end run of the real program under Xvfb with an XEmbed tray (trayer).

usage: e2e.py KELVARIN KELVARIN_TABLES XKBGROUP
Waits are polling loops with a deadline; a missing tool skips the run (exit 77) with the
reason printed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
kelvarin, tables_tool, xkbgroup = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def poll(cond, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() > end:
            return value
        time.sleep(step)  # polling interval of a loop with a deadline, not a wait for an event


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, env=env, **kw)


for tool in ("Xvfb", "trayer", "xdotool", "xclip", "xprop", "xwininfo", "setxkbmap", "dbus-run-session"):
    if not shutil.which(tool):
        print(f"SKIP: {tool} is not installed")
        sys.exit(SKIP)

work = tempfile.mkdtemp(prefix="kelvarin-e2e-")
env = dict(os.environ)
for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"):
    env.pop(k, None)
env["XDG_DATA_HOME"] = os.path.join(work, "data")
env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
env["HOME"] = work

# A logging stand-in for xdg-open, first on PATH.
fakebin = os.path.join(work, "bin")
os.makedirs(fakebin)
openlog = os.path.join(work, "xdg-open.log")
with open(os.path.join(fakebin, "xdg-open"), "w") as f:
    f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "' + openlog + '"; done\n')
os.chmod(os.path.join(fakebin, "xdg-open"), 0o755)
env["PATH"] = fakebin + os.pathsep + env.get("PATH", "")

procs = []


def start(*args, **kw):
    p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True, text=True, **kw)
    procs.append(p)
    return p


def stop_all():
    for p in reversed(procs):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)


def windows(name, visible=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
    return [w for w in run(*args).stdout.split()]


def geometry(w):
    out = run("xdotool", "getwindowgeometry", "--shell", w).stdout
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def net_state(w):
    return run("xprop", "-id", w, "_NET_WM_STATE").stdout


def tray_icon():
    """The icon window once trayer has embedded and mapped it: (id, centre x, centre y)."""
    for raw in run("xwininfo", "-root", "-tree").stdout.splitlines():
        line = raw.strip()
        nested = len(raw) - len(raw.lstrip()) > 5   # not a child of the root window
        if nested and '("kelvarin" "kelvarin")' in line and line.split()[1].startswith('"kelvarin"'):
            parts = line.split()
            w, h = parts[-2].split("+")[0].split("x")
            x, y = parts[-1].lstrip("+").split("+")
            if "IsViewable" in run("xwininfo", "-id", parts[0]).stdout:
                return (parts[0], int(x) + int(w) // 2, int(y) + int(h) // 2)
    return None


def settled_icon():
    """The icon once its place in the tray has stopped changing (the tray lays out its
    icons after embedding them)."""
    seen = [None]

    def same_twice():
        now = tray_icon()
        stable = now is not None and now == seen[0]
        seen[0] = now
        return now if stable else None
    return poll(same_twice, 10, 0.2)


def clipboard():
    return run("xclip", "-o", "-selection", "clipboard", timeout=5).stdout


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

    # Xvfb picks a free display itself and tells us which (no race with other servers).
    rfd, wfd = os.pipe()
    start("Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
          pass_fds=(wfd,))
    os.close(wfd)
    with os.fdopen(rfd) as f:
        number = f.readline().strip()
    if not number:
        print("SKIP: Xvfb did not start")
        sys.exit(SKIP)
    env["DISPLAY"] = ":" + number
    if shutil.which("xdpyinfo") and not poll(lambda: run("xdpyinfo").returncode == 0, 15):
        print("SKIP: Xvfb takes no clients")
        sys.exit(SKIP)
    # No tray at all: after its wait the program says so in the error box, reads no table
    # and ends with 0.
    notray_dir = os.path.join(work, "notray")
    os.makedirs(notray_dir)
    lone = start("dbus-run-session", "--", kelvarin, cwd=notray_dir)
    boxes = dismiss_boxes(1, 25)
    check(len(boxes) == 1, "without a tray: the error box")
    try:
        lone_rc = lone.wait(10)
    except subprocess.TimeoutExpired:
        lone_rc = None
    if not check(lone_rc == 0, f"without a tray: exit code 0 (got {lone_rc})") and lone_rc is not None:
        print(lone.stdout.read())

    start("trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32")
    if not poll(lambda: run("xdotool", "search", "--class", "trayer").stdout.strip(), 15):
        print("SKIP: trayer did not start")
        sys.exit(SKIP)
    run("setxkbmap", "-layout", "us,ru")

    have_tables = os.path.exists(tables_tool)
    datadir = os.path.join(work, "tables")
    os.makedirs(datadir)
    rows = {}
    if have_tables:
        r = run(tables_tool, "init", datadir)
        check(r.returncode == 0, "kelvarin-tables init: " + r.stderr.strip())
        csv = os.path.join(work, "main.csv")
        with open(csv, "w", encoding="utf-8") as f:
            f.write("Строка символов,Комментарии,Файл,Раздел,Подраздел\n")
            f.write("привет мир,первая,,,\n")
            f.write("яблоко,вторая,/tmp/kelvarin-e2e-file.txt,,\n")
        r = run(tables_tool, "import", os.path.join(datadir, "clip.cds"), csv)
        have_rows = check(r.returncode == 0, "kelvarin-tables import: " + r.stderr.strip())
    else:
        print(f"note: {tables_tool} not built; the cell checks are left out")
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

    # 3. A click on a cell copies it and locks the Russian group.
    if form2 and have_rows:
        run("setxkbmap", "-layout", "us,ru")
        check(run(xkbgroup).stdout.split()[0] == "0", "starts in the first group")
        x, y, _, _ = geometry(form2[0])

        def click_until(points, text):
            for px, py in points:
                run("xdotool", "mousemove", str(x + px), str(y + py), "click", "1")
                if poll(lambda: clipboard() == text, 0.4):
                    return py
            return None

        # The rows lie below the menu bar, the row of buttons and the grid's header. A press
        # on the current cell (row 1 at first) opens its editor and copies nothing, so the
        # first copy comes from row 2.
        row2 = click_until([(120, dy) for dy in range(60, 130, 3)], "яблоко")
        check(row2 is not None, "click on a cell copies its text (row 2)")
        check("Russian" in run(xkbgroup).stdout, "the Russian group is locked")
        if row2 is not None:
            row1 = click_until([(120, dy) for dy in range(row2 - 6, 50, -3)], "привет мир")
            check(row1 is not None, "click on another cell copies its text (row 1)")
            # The open column "Файл" lies beyond the visible part: the keyboard moves the
            # current cell to the column after it, and the grid scrolls both into view.
            run("xdotool", "key", "Escape", "Right", "Right", "Right")
            for dx in range(740, 150, -20):
                run("xdotool", "mousemove", str(x + dx), str(y + row2), "click", "1")
                if poll(lambda: os.path.exists(openlog), 0.3):
                    break
        check(os.path.exists(openlog) and "kelvarin-e2e-file.txt" in open(openlog).read(),
              "a click in the open column reaches xdg-open")

    # 4. A second start in the same folder shows the running copy's window and ends with 0.
    def tray_menu(*keys):
        icon = settled_icon()
        if not icon:
            return
        shown = lambda: set(run("xdotool", "search", "--onlyvisible", "--class", "kelvarin").stdout.split())
        before = shown()
        run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "3")
        # The menu pops at the pointer as a new window; Up from no selection goes to the
        # last item.
        check(bool(poll(lambda: shown() - before, 5)), "the right button opens the tray menu")
        logged = open(openlog).read() if os.path.exists(openlog) else ""
        check("kelvarin.example.org" not in logged, "opening the menu picks no item")
        run("xdotool", "key", *keys)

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

if failures:
    print(f"{len(failures)} check(s) failed; screenshots in {work}")
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
