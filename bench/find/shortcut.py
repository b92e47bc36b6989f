#!/usr/bin/env python3
"""The quick find as a user meets it, under Xvfb with an XEmbed tray (trayer):
  - key press -> "Быстрый поиск" has the input focus (its box holds the keyboard focus from
    the start): the shortcut pressed through XTest, the focus polled every 0.5 ms; RUNS times,
    Escape in between; medians and p95, with the X11 grab;
  - a password copied with N = 2 s: the clipboard holds nothing of ours within N + 1 s, ROUNDS
    times (the time from Enter to the clipboard empty, as xclip sees it).
kelvarin runs on four tables of 10 000 records each.

usage: shortcut.py KELVARIN KELVARIN_TABLES XKEYS [RUNS] [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import (TOOLS, env, poll, require, run, settled_icon, start, start_tray,  # noqa: E402
                     start_xvfb, stop_all, windows, work, write_settings)

kelvarin, tables_tool, xkeys = (os.path.abspath(a) for a in sys.argv[1:4])
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 40
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 20
require(*TOOLS)
RECORDS = 10000
CLEAR = 2
TITLE = "Быстрый поиск"


def p95(values):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(0.95 * (len(v) - 1))))]


def clip():
    r = run("xclip", "-o", "-selection", "clipboard", timeout=5)
    return r.stdout if r.returncode == 0 else None


try:
    start_xvfb()
    start_tray()
    write_settings("[General]\nclear-clipboard=%d\n" % CLEAR)
    datadir = os.path.join(work, "tables")
    os.makedirs(datadir)
    run(tables_tool, "init", datadir)
    heads = {"clip.cds": "Строка символов,Комментарии,Файл,Раздел,Подраздел",
             "clip1.cds": "Имя,Пароль,Комментарии,Вход в аккаунт",
             "clip2.cds": "Строка символов,Комментарии,Файл,Раздел,Подраздел",
             "clip3.cds": "Строка символов,Комментарии,Раздел,Подраздел"}
    for name, head in heads.items():
        csv = os.path.join(work, name + ".csv")
        with open(csv, "w", encoding="utf-8") as f:
            f.write(head + "\n")
            for i in range(RECORDS):
                if name == "clip1.cds":
                    f.write(f"user{i},pw-{i:06d}-x,учётная запись {i},https://site{i}.example.org\n")
                else:
                    f.write(f"строка {i} record,комментарий {i},/home/user/file{i}.txt,раздел,подраздел\n"
                            if name != "clip3.cds" else f"строка {i} record,комментарий {i},раздел,подраздел\n")
        r = run(tables_tool, "import", os.path.join(datadir, name), csv)
        if r.returncode != 0:
            raise RuntimeError(r.stderr)
    app = start(kelvarin, cwd=datadir)
    if not settled_icon():
        raise RuntimeError("no tray icon")
    poll(lambda: run(xkeys, "chord", "Control_L", "Alt_L", "k").returncode == 0 and poll(
        lambda: windows("^" + TITLE + "$"), 1), 15)
    run(xkeys, "chord", "Escape")
    poll(lambda: not windows("^" + TITLE + "$"), 5)

    latencies = []
    for _ in range(runs):
        # Measured from a state where the window has neither the screen nor the focus.
        if run(xkeys, "focused", TITLE).stdout.strip() != "0":
            raise RuntimeError("the window still has the focus before the key press")
        r = run(xkeys, "latency", TITLE, "Control_L", "Alt_L", "k")
        latencies.append(float(r.stdout.strip() or -1))
        run(xkeys, "chord", "Escape")
        poll(lambda: not windows("^" + TITLE + "$"), 5)
    missed = sum(1 for v in latencies if v < 0)
    ok = [v for v in latencies if v >= 0]
    print(f"key press -> focused: median {statistics.median(ok):.1f} ms, p95 {p95(ok):.1f} ms, "
          f"{len(ok)}/{runs} seen (goal: p95 <= 150 ms)")

    cleared = []
    for i in range(rounds):
        run(xkeys, "chord", "Control_L", "Alt_L", "k")
        poll(lambda: windows("^" + TITLE + "$"), 5)
        run("xdotool", "type", "--delay", "5", f"user{i * 7} ")
        t0 = time.monotonic()
        run(xkeys, "chord", "Return")
        if not poll(lambda: (clip() or "").startswith("pw-"), 5):
            cleared.append(None)
            continue
        gone = poll(lambda: not clip(), CLEAR + 3, 0.02)
        cleared.append(time.monotonic() - t0 if gone else None)
    within = [c for c in cleared if c is not None and c <= CLEAR + 1]
    shown = [round(c, 2) for c in cleared if c is not None]
    print(f"password cleared within N + 1 s (N = {CLEAR}): {len(within)}/{rounds}; "
          f"Enter -> empty: median {statistics.median(shown):.2f} s, max {max(shown):.2f} s")
finally:
    stop_all()
