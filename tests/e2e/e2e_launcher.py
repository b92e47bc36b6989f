#!/usr/bin/env python3
"""The desktop entry's Exec line, run as a launcher runs it: from $HOME, without
XDG_RUNTIME_DIR, in what looks like a Wayland session, under Xvfb with an XEmbed tray (trayer).

usage: e2e_launcher.py KELVARIN KELVARIN_TABLES DESKTOP_FILE
The icon appears and no error box opens (the per-user tables are made first); nothing is
said on standard error; Qt's runtime folder is a 0700 folder of ours; the single-copy lock is
the data folder's own lock file and the socket an abstract one, so a killed copy leaves
nothing that keeps the next start out.
"""
import os
import shlex
import signal
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, env, finish, poll, procs, require, run, start, start_tray,  # noqa: E402
                     start_xvfb, stop_all, tray_icon, tray_menu, windows, work)

kelvarin, tables_tool, desktop = (os.path.abspath(a) for a in sys.argv[1:4])
require(*TOOLS, "dbus-daemon")

# The launcher finds `kelvarin` on PATH.
bindir = os.path.join(work, "installed-bin")
os.makedirs(bindir)
os.symlink(kelvarin, os.path.join(bindir, "kelvarin"))
env["PATH"] = bindir + os.pathsep + env["PATH"]
env.pop("XDG_RUNTIME_DIR", None)
env["TMPDIR"] = os.path.join(work, "tmp")   # where our own runtime folder goes
os.makedirs(env["TMPDIR"])
private = os.path.join(env["TMPDIR"], f"kelvarin-{os.getuid()}")

entry = dict(line.split("=", 1) for line in open(desktop, encoding="utf-8").read().splitlines() if "=" in line)
argv = shlex.split(entry["Exec"])


def launch(args, name, extra=None):
    err = open(os.path.join(work, name + ".stderr"), "w")
    p = subprocess.Popen(args, env=dict(env, **(extra or {})), cwd=env["HOME"], stdout=subprocess.DEVNULL, stderr=err,
                         start_new_session=True)
    procs.append(p)
    return p, err.name


def instance_files():
    return sorted(os.listdir(private)) if os.path.isdir(private) else []


def listening(*folders):
    """The abstract sockets that listen for this run's data folders (as /proc/net/unix lists
    them: '@name'; the per-user folder when none is given). A name carries the folder's
    device and inode, so copies of the program that other runs on this machine started are
    not counted."""
    ours = set()
    for folder in folders or (os.path.join(env["XDG_DATA_HOME"], "kelvarin", "tables"),):
        try:
            st = os.stat(folder)
        except OSError:
            continue
        ours.add(f"@kelvarin-{os.getuid()}-{st.st_dev}-{st.st_ino}")
    names = []
    with open("/proc/net/unix") as f:
        for line in f.read().splitlines()[1:]:
            parts = line.split()
            if len(parts) >= 8 and parts[7] in ours:
                names.append(parts[7])
    return sorted(set(names))


try:
    start_xvfb()
    start_tray()
    # A session bus of our own without a StatusNotifierWatcher keeps Qt on the XEmbed tray;
    # its daemon's talk stays apart from the program's standard error.
    bus = start("dbus-daemon", "--session", "--nofork", "--print-address")
    address = poll(lambda: next((l.strip() for l in iter(bus.stdout.readline, "") if l.startswith("unix:")), None), 10)
    check(bool(address), "a session bus")
    env["DBUS_SESSION_BUS_ADDRESS"] = address or ""

    # As in a Wayland session (whose compositor Qt would pick by itself): the program stays on
    # X11, through XWayland there, here straight on Xvfb.
    wayland = {"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE",
               "WAYLAND_DISPLAY": "wayland-kelvarin-none"}
    first, first_err = launch(argv, "first", wayland)
    icon = poll(tray_icon, 20)
    check(bool(icon), f"Exec={entry['Exec']} from $HOME in a Wayland session: the tray icon appears on X11")
    if icon:
        # "Форма" opens the last table window; once it shows, all four tables have been read
        # and any box about them would be on the screen.
        tray_menu("Down", "Down", "Return")
        form5 = poll(lambda: windows("^ Форма $"), 10)
        check(bool(form5), "the tray menu shows the forms window")
        check(not windows("^Kelvarin v1.0$"), "no error box")
        if form5:
            wm_class = run("xprop", "-id", form5[0], "WM_CLASS").stdout
            check(wm_class.split("=")[-1].split(",")[-1].strip().strip('"') == entry["StartupWMClass"],
                  f"StartupWMClass={entry['StartupWMClass']} matches the windows' class ({wm_class.strip()})")
    tables = os.path.join(env["XDG_DATA_HOME"], "kelvarin", "tables")
    check(sorted(os.listdir(tables)) == [".kelvarin.lock", "clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"],
          "the per-user folder holds the four tables (and the folder's lock file)")

    check(stat.S_IMODE(os.lstat(private).st_mode) == 0o700 if os.path.isdir(private) else False,
          f"without XDG_RUNTIME_DIR Qt's runtime folder is {private}, 0700")
    check(instance_files() == [], f"nothing of the single-copy check there: {instance_files()}")
    lock = os.path.join(tables, ".kelvarin.lock")
    check(os.path.isfile(lock) and stat.S_IMODE(os.lstat(lock).st_mode) == 0o600,
          "the lock is the data folder's own .kelvarin.lock, 0600")
    sockets = listening()
    check(len(sockets) == 1, f"the running copy listens on one abstract socket: {sockets}")
    check(not [d for d in os.listdir(env["TMPDIR"]) if d.startswith("runtime-")], "Qt made no runtime folder")

    # Killed: the socket goes with the process, the lock file stays and holds nothing; the
    # next start in the same folder runs.
    os.killpg(first.pid, signal.SIGKILL)
    first.wait(10)
    check(bool(poll(lambda: not listening(), 10)), "a killed copy's socket is gone")
    second, second_err = launch(argv, "second")
    check(bool(poll(tray_icon, 20)), "the next start in the same folder runs: its icon appears")
    check(bool(poll(lambda: listening() == sockets, 10)), "and listens under the same name")
    other = os.path.join(work, "other")
    run(tables_tool, "init", other)
    third, third_err = launch(["kelvarin", "--data-dir=" + other], "third")
    check(bool(poll(lambda: len(listening(tables, other)) == 2, 20)), "a start in another folder runs beside it")

    # In the Wayland session, whose bus offers no shortcut service, the first start says once
    # how to bind the quick find (its box has a caption of its own); the others say nothing.
    for name, path in (("first", first_err), ("second", second_err), ("third", third_err)):
        text = open(path).read()
        told = [l for l in text.splitlines() if "kelvarin --find" in l]
        if name == "first":
            check(len(told) == 1 and text.count("\n") == 1,
                  f"first start, a Wayland session: one line on binding the quick find: {text!r}")
        else:
            check(text == "", f"{name} start: nothing on standard error: {text!r}")
finally:
    stop_all()

finish()
