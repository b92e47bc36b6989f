"""Shared setup of the end-to-end runs: the real program under Xvfb with an XEmbed tray.

Importing this module makes a temporary home (data, runtime folder, a logging stand-in for
xdg-open first on PATH) and the environment the tools and the program run in. Waits are
polling loops with a deadline; a missing tool skips the run (exit 77) with the reason printed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ("Xvfb", "trayer", "xdotool", "xclip", "xprop", "xwininfo", "xdpyinfo", "setxkbmap", "dbus-run-session")
failures = []
procs = []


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


def require(*tools):
    for tool in tools:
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


def write_settings(text):
    """The program's settings file in the run's own config folder (XDG_CONFIG_HOME)."""
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "kelvarin"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "kelvarin", "kelvarin.conf"), "w") as f:
        f.write(text)


def python_with_dbus():
    """A Python that has python3-dbus and python3-gi (Debian's, where the build's is another),
    for the small fake services on a session bus; None without one."""
    for py in (sys.executable, "/usr/bin/python3"):
        if shutil.which(py) and subprocess.run([py, "-c", "import dbus, gi.repository.GLib"],
                                               capture_output=True).returncode == 0:
            return py
    return None


def require_built(path):
    """A program of ours that the build did not make: the run is skipped, saying so."""
    if not os.path.exists(path):
        print(f"SKIP: {path} is not built")
        sys.exit(SKIP)


def click(x, y, button="1"):
    run("xdotool", "mousemove", str(x), str(y), "click", button)


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, env=env, **kw)


def start(*args, extra_env=None, **kw):
    p = subprocess.Popen(args, env=dict(env, **(extra_env or {})), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True, text=True, **kw)
    procs.append(p)
    return p


def stop(p):
    """Ends a process started with start(), and what it started."""
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)


def stop_all():
    for p in reversed(procs):
        stop(p)


def finish():
    """Exit status of the run: 1 with the folder kept when a check failed."""
    if failures:
        print(f"{len(failures)} check(s) failed; screenshots in {work}")
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("all checks passed")


def make_tables(tables_tool, table_file, csv_lines):
    """A data folder whose four tables kelvarin-tables made, `table_file` filled from the CSV
    lines. Answers the folder and whether the import went through."""
    datadir = os.path.join(work, "tables")
    os.makedirs(datadir)
    r = run(tables_tool, "init", datadir)
    check(r.returncode == 0, "kelvarin-tables init: " + r.stderr.strip())
    csv = os.path.join(work, table_file + ".csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in csv_lines)
    r = run(tables_tool, "import", os.path.join(datadir, table_file), csv)
    ok = check(r.returncode == 0, f"kelvarin-tables import into {table_file}: " + r.stderr.strip())
    return datadir, ok


def start_xvfb():
    """Xvfb picks a free display itself and tells us which (no race with other servers).
    With -noreset the server does not reset when its last client leaves: without it, the
    wait below (a client that comes and goes) could leave the next client knocking on a
    server in the middle of its reset."""
    rfd, wfd = os.pipe()
    # -noreset: the server must not reset when its last client (xdpyinfo below) leaves,
    # or a program started right then finds no display.
    start("Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
          "-noreset", pass_fds=(wfd,))
    os.close(wfd)
    with os.fdopen(rfd) as f:
        number = f.readline().strip()
    if not number:
        print("SKIP: Xvfb did not start")
        sys.exit(SKIP)
    env["DISPLAY"] = ":" + number

    def answers():
        try:
            return run("xdpyinfo", timeout=10).returncode == 0
        except subprocess.TimeoutExpired:
            return False
    if not poll(answers, 30):
        print("SKIP: Xvfb takes no clients")
        sys.exit(SKIP)


def start_tray():
    start("trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32")
    if not poll(lambda: run("xdotool", "search", "--class", "trayer").stdout.strip(), 15):
        print("SKIP: trayer did not start")
        sys.exit(SKIP)
    run("setxkbmap", "-layout", "us,ru")


def windows(name, visible=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
    return [w for w in run(*args).stdout.split()]


def geometry(w):
    out = run("xdotool", "getwindowgeometry", "--shell", w).stdout
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def stacked_above(upper, lower):
    """Whether window upper lies above window lower (xwininfo lists the root's children
    top first)."""
    order = []
    for line in run("xwininfo", "-root", "-children").stdout.splitlines():
        parts = line.split()
        if parts and parts[0].startswith("0x"):
            order.append(int(parts[0], 16))
    try:
        return order.index(int(upper)) < order.index(int(lower))
    except ValueError:
        return False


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


def shown_windows():
    return set(run("xdotool", "search", "--onlyvisible", "--class", "kelvarin").stdout.split())


def tray_menu(*keys):
    """Right click on the icon, then the keys. The menu pops at the pointer as a new window;
    Up from no selection goes to the last item."""
    icon = settled_icon()
    if not icon:
        return False
    before = shown_windows()
    run("xdotool", "mousemove", str(icon[1]), str(icon[2]), "click", "3")
    opened = check(bool(poll(lambda: shown_windows() - before, 5)), "the right button opens the tray menu")
    logged = open(openlog).read() if os.path.exists(openlog) else ""
    check("kelvarin.example.org" not in logged, "opening the menu picks no item")
    run("xdotool", "key", *keys)
    return opened
