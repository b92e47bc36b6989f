#!/usr/bin/env python3
""""Быстрый поиск" end to end: the shortcut in every layout and lock state, find -> Enter ->
the clipboard, a password that leaves the clipboard, another program's copy left alone,
`kelvarin --find` with and without a running copy, a taken shortcut told once, the grab made
again after a keymap change; then the D-Bus ways of a Wayland session against a small fake
service on the test's own session bus.

usage: e2e_find.py KELVARIN KELVARIN_TABLES XKEYS FAKE_SERVICE CLIPBOARD_SHIM
"""
import itertools
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, env, finish, make_tables, poll, python_with_dbus, require,  # noqa: E402
                     run, settled_icon, start, start_tray, start_xvfb, stop, stop_all, windows, work,
                     write_settings)

kelvarin, tables_tool, xkeys, fake, shim = (os.path.abspath(a) for a in sys.argv[1:6])
require(*TOOLS, "dbus-daemon")
DBUS_PYTHON = python_with_dbus()
TITLE = "^Быстрый поиск$"
PASSWORD = "s3cr3t-Pw"
CLEAR = 2  # seconds a password stays


def shown():
    return bool(windows(TITLE))


def hidden():
    return not windows(TITLE)


def clip(selection="clipboard"):
    r = run("xclip", "-o", "-selection", selection, timeout=5)
    return r.stdout if r.returncode == 0 else None


def put(text, selection="clipboard"):
    """Another program's copy: xclip stays behind to serve it, so its output goes nowhere."""
    subprocess.run(["xclip", "-i", "-selection", selection], input=text, text=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)


def targets():
    r = run("xclip", "-o", "-selection", "clipboard", "-t", "TARGETS", timeout=5)
    return r.stdout.split() if r.returncode == 0 else []


def keys(*names):
    return run(xkeys, "chord", *names).returncode == 0


def press_shortcut():
    return keys("Control_L", "Alt_L", "k")


def escape():
    keys("Escape")
    return poll(hidden, 5)


def boxes():
    return windows("^Kelvarin v1.0 — Быстрый поиск$")


try:
    start_xvfb()
    start_tray()
    write_settings("[General]\nclear-clipboard=%d\n" % CLEAR)
    datadir, ok = make_tables(tables_tool, "clip.cds", [
        "Строка символов,Комментарии,Файл,Раздел,Подраздел",
        "alpha beta,gamma,/tmp,r,s",
        "привет мир,первая,notes.txt,раздел1,подраздел1",
    ])
    csv = os.path.join(work, "pw.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("Имя,Пароль,Комментарии\nvasya,%s,почта\n" % PASSWORD)
    r = run(tables_tool, "import", os.path.join(datadir, "clip1.cds"), csv)
    check(r.returncode == 0, "the passwords table filled: " + r.stderr.strip())

    app = start(kelvarin, cwd=datadir)
    check(bool(settled_icon()), "the program is up, its icon in the tray")
    # The grab is made once the windows are: pressed until it answers, then every case once.
    check(bool(poll(lambda: press_shortcut() and poll(shown, 1), 15)) and bool(escape()),
          "the shortcut answers once the program is up")

    # 8/8: {us, ru} x NumLock x CapsLock.
    fired = 0
    for group, num, caps in itertools.product((0, 1), (0, 1), (0, 1)):
        state = run(xkeys, "state", str(group), str(num), str(caps)).stdout.split()
        ok = state == [str(group), "1"] and press_shortcut() and bool(poll(shown, 5))
        ok = ok and bool(escape())
        fired += bool(ok)
        check(ok, f"the shortcut shows the window: group {group}, NumLock {num}, CapsLock {caps}")
    check(fired == 8, f"the shortcut fired {fired}/8")
    run(xkeys, "state", "0", "0", "0")

    # find -> Enter -> the clipboard holds the field; the window goes.
    press_shortcut()
    poll(shown, 5)
    run("xdotool", "type", "--delay", "30", "alp")
    keys("Return")
    check(bool(poll(lambda: clip() == "alpha beta", 5)) and bool(poll(hidden, 5)),
          f"find 'alp', Enter: the key field on the clipboard, the window hidden ({clip()!r})")

    # A password: on the clipboard with the secret hint, never on the primary selection,
    # gone within N + 1 s.
    put("before", "primary")
    press_shortcut()
    poll(shown, 5)
    run("xdotool", "type", "--delay", "30", "vasya")
    t0 = time.monotonic()
    keys("Return")
    got = poll(lambda: clip() == PASSWORD, 5)
    check(bool(got), f"find 'vasya', Enter: the password on the clipboard ({clip()!r})")
    check("x-kde-passwordManagerHint" in targets(), f"with the secret hint: {targets()}")
    check(clip("primary") == "before", "the primary selection never gets it")
    gone = poll(lambda: not clip(), CLEAR + 3, 0.05)
    took = time.monotonic() - t0
    check(bool(gone) and took <= CLEAR + 1, f"the password left the clipboard after {took:.2f} s (N = {CLEAR})")

    # Another program's copy in between is left alone.
    press_shortcut()
    poll(shown, 5)
    run("xdotool", "type", "--delay", "30", "vasya")
    keys("Return")
    poll(lambda: clip() == PASSWORD, 5)
    put("theirs")
    deadline = time.monotonic() + CLEAR + 1.5
    poll(lambda: time.monotonic() > deadline or clip() != "theirs", CLEAR + 2)
    check(clip() == "theirs", f"another program's copy stays after N s: {clip()!r}")

    # The keymap changes (Dvorak puts k on another key): the grab follows it.
    run("setxkbmap", "-layout", "us", "-variant", "dvorak")
    check(bool(poll(lambda: press_shortcut() and poll(shown, 1), 10)),
          "after a keymap change the shortcut still works")
    escape()
    run("setxkbmap", "-layout", "us,ru")

    # kelvarin --find with the copy running: that copy shows the window, this start ends.
    r = run(kelvarin, "--find", "--data-dir=" + datadir, timeout=30)
    check(r.returncode == 0 and bool(poll(shown, 5)), f"kelvarin --find asks the running copy: {r.returncode}")
    escape()

    # SIGTERM with a password on the clipboard: the program ends as by "Выход" (status 0)
    # and the password is gone.
    press_shortcut()
    poll(shown, 5)
    run("xdotool", "type", "--delay", "30", "vasya")
    keys("Return")
    poll(lambda: clip() == PASSWORD, 5)
    os.killpg(app.pid, signal.SIGTERM)
    try:
        rc = app.wait(10)
    except subprocess.TimeoutExpired:
        rc = None
    check(rc == 0 and not clip(), f"SIGTERM: exit status {rc}, clipboard {clip()!r}")

    # kelvarin --find with no copy running: the program starts and shows the window.
    second = start(kelvarin, "--find", "--data-dir=" + datadir)
    check(bool(poll(shown, 20)), "kelvarin --find without a running copy starts one and shows the window")
    stop(second)

    # The race between "the clipboard is still ours" and giving it up: another program takes
    # the clipboard at each step between them, and keeps it.
    for step in ("get1", "get2", "set"):
        saved = dict(env)
        env.update(LD_PRELOAD=shim, KEL_STEAL_AT=step)
        raced = start(kelvarin, "--find", "--data-dir=" + datadir)
        env.clear()
        env.update(saved)
        poll(shown, 20)
        run("xdotool", "type", "--delay", "30", "vasya")
        keys("Return")
        copied = poll(lambda: clip() == PASSWORD, 5)
        owner = poll(lambda: run(xkeys, "owner").stdout.strip() == "thief", CLEAR + 3)
        deadline = time.monotonic() + 1
        poll(lambda: time.monotonic() > deadline, 2)  # past the clearing's own end
        owner = run(xkeys, "owner").stdout.strip()
        check(bool(copied) and owner == "thief",
              f"another program's copy taken at '{step}' of the clearing stays: owner {owner}")
        stop(raced)

    # A shortcut another program holds: one box and one line saying so, not again after a
    # keymap change.
    holder = subprocess.Popen([xkeys, "hold", "Control_L", "Alt_L", "k"], env=env,
                              stdout=subprocess.PIPE, text=True)
    check(holder.stdout.readline().strip() == "held", "another program holds Ctrl+Alt+K")
    third = start(kelvarin, cwd=datadir)
    check(bool(poll(lambda: len(boxes()) == 1, 20)), "a taken shortcut: a box says so")
    run("setxkbmap", "-layout", "us,ru")
    poll(lambda: len(boxes()) > 1, 2)
    check(len(boxes()) == 1, f"told once, also after the keymap changed: {len(boxes())} boxes")
    stop(third)
    said = third.stdout.read()
    check(said.count("уже занято") == 1 and "Ctrl+Alt+K" in said, "one line on standard error: " + said)
    holder.terminate()

    # The D-Bus ways, as in a Wayland session: a fake service on a bus of our own.
    if not DBUS_PYTHON:
        check(False, "python3-dbus and python3-gi for the fake shortcut service")
    for mode, calls_expected, works in (
            ("portal", ["CreateSession", "BindShortcuts"], True),
            ("kglobalaccel", ["doRegister", "setShortcut", "getComponent"], True),
            ("portal-deny", ["CreateSession", "BindShortcuts"], False),
            ("kde-taken", ["doRegister", "setShortcut"], False)):
        control = os.path.join(work, "dbus-" + mode)
        os.makedirs(control)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, env=env)
        address, pid = bus.stdout.split()[:2]
        benv = dict(env, DBUS_SESSION_BUS_ADDRESS=address, XDG_SESSION_TYPE="wayland")
        service = subprocess.Popen([DBUS_PYTHON, fake, mode, control], env=benv)
        poll(lambda: os.path.exists(os.path.join(control, "ready")), 10)
        saved = dict(env)
        env.update(benv)
        prog = start(kelvarin, cwd=datadir)
        env.clear()
        env.update(saved)
        calls = os.path.join(control, "calls")

        def made():
            text = open(calls).read() if os.path.exists(calls) else ""
            return all(c in text for c in calls_expected) and text
        text = poll(made, 15) or ""
        check(bool(text), f"{mode}: the calls {calls_expected} made: {text!r}")
        if mode == "portal":
            check("preferred_trigger': 'CTRL+ALT+k'" in text and "quick-find" in text,
                  "portal: the shortcut bound with its trigger CTRL+ALT+k")
        if mode == "kglobalaccel":
            check("'kelvarin', 'quick-find'" in text and str(0x0c00004b) in text,
                  "kglobalaccel: the action and Ctrl+Alt+K as Qt's key code")
        if works:
            open(os.path.join(control, "press"), "w").close()
            check(bool(poll(shown, 10)), f"{mode}: the service's signal shows the window")
        else:
            check(bool(poll(lambda: len(boxes()) == 1, 10)), f"{mode}: the user is told once")
        stop(prog)
        service.terminate()
        os.kill(int(pid), signal.SIGTERM)

    # No service at all on the bus: the user is told to bind `kelvarin --find`.
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, env=env)
    address, pid = bus.stdout.split()[:2]
    saved = dict(env)
    env.update(DBUS_SESSION_BUS_ADDRESS=address, XDG_SESSION_TYPE="wayland")
    prog = start(kelvarin, cwd=datadir)
    env.clear()
    env.update(saved)
    check(bool(poll(lambda: len(boxes()) == 1, 15)), "no shortcut service: one box")
    stop(prog)
    said = prog.stdout.read()
    check("kelvarin --find --data-dir=" + datadir in said, "it names the command to bind: " + said)
    os.kill(int(pid), signal.SIGTERM)
finally:
    stop_all()
finish()
