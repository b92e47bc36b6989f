#!/usr/bin/env python3
"""Start-up of kelvarin beside a bare Qt tray program, in the same run.

usage: startup.py KELVARIN KELVARIN_TABLES BARE_TRAY PROBE [RUNS]
                  [--batches N] [--baseline OTHER_KELVARIN] [--busy N]

Under Xvfb with an XEmbed tray (trayer) and a session bus that starts no service (no
StatusNotifierWatcher, no Secret Service: the key is in the key file; bench/startup/keyring.py
measures the keyring). Every round starts, one after
the other: the bare program, kelvarin on four tables of 10 000 records, kelvarin on four
empty tables, and the same two for OTHER_KELVARIN when given (a build of another commit,
to compare in one run). For each start:
  - exec -> tray icon mapped (embedded and viewable);
  - exec -> start-up over: the last CPU the program used before a quiet 0.25 s (for
    kelvarin: all four tables loaded, the event loop idle);
  - resident memory (VmRSS) 1.5 s after the icon, once start-up is over;
  - a double click on the icon -> the main window (the bare program: its window) mapped,
    and the resident memory with it shown.
RUNS rounds make a batch (9 by default); each batch prints its medians, then the medians
over all batches and the goals. --busy N keeps N cores busy meanwhile (a loaded machine).
The memory breakdown by mapping (bench/startup/smaps.py) is printed for the last round.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smaps  # noqa: E402
from world import World, idle_at, rss_kib  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("kelvarin")
ap.add_argument("tables_tool")
ap.add_argument("bare")
ap.add_argument("probe")
ap.add_argument("runs", nargs="?", type=int, default=9)
ap.add_argument("--batches", type=int, default=1)
ap.add_argument("--baseline")
ap.add_argument("--busy", type=int, default=0)
opts = ap.parse_args()
kelvarin, tables_tool, bare, probe = (os.path.abspath(a) for a in
                                      (opts.kelvarin, opts.tables_tool, opts.bare, opts.probe))
baseline = os.path.abspath(opts.baseline) if opts.baseline else None
RECORDS = 10000
QUIET = 0.25
AFTER_ICON = 1.5

for tool in ("Xvfb", "trayer", "xdotool", "dbus-daemon", "xwininfo"):
    if not shutil.which(tool):
        print(f"SKIP: {tool} is not installed")
        sys.exit(77)

work = tempfile.mkdtemp(prefix="kelvarin-bench-")
env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
env["XDG_DATA_HOME"] = os.path.join(work, "data")
env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
world = World()


def start(args, **kw):
    return world.start(args, env, **kw)


def probe_for(what, arg):
    pr = subprocess.Popen([probe, what, arg], env=env, stdout=subprocess.PIPE, text=True)
    assert pr.stdout.readline().strip() == "ready"
    return pr


def seen_at(pr, what):
    seen = pr.stdout.readline().strip()
    pr.wait()
    if not seen:
        raise RuntimeError(f"{what} never mapped")
    return float(seen)


def icon_centre(cls):
    """Screen centre of the icon embedded in the tray (nested below the tray's window)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for raw in out.splitlines():
        parts = raw.split()
        if len(raw) - len(raw.lstrip()) > 5 and f'("{cls}" ' in raw and f'"{cls}")' in raw:
            w, h = parts[-2].split("+")[0].split("x")
            x, y = parts[-1].lstrip("+").split("+")
            return int(x) + int(w) // 2, int(y) + int(h) // 2
    raise RuntimeError("no tray icon")


def make_tables(folder):
    subprocess.run([tables_tool, "init", folder], env=env, check=True, capture_output=True)
    total = 0
    for name in ("clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"):
        path = os.path.join(folder, name)
        header = subprocess.run([tables_tool, "export", path], env=env, check=True,
                                capture_output=True, text=True).stdout.splitlines()[0]
        fields = header.split(",")
        csv = os.path.join(work, name + ".csv")
        with open(csv, "w", encoding="utf-8") as f:
            f.write(header + "\n")
            for i in range(RECORDS):
                f.write(",".join(f"{fld[:6]} запись {i:05d} текст" for fld in fields) + "\n")
        subprocess.run([tables_tool, "import", path, csv], env=env, check=True, capture_output=True)
        total += os.path.getsize(path)
    return total


def one_start(cmd, cls, window, cwd):
    """One start: {tray, over, rss, restore, rss_shown} and the smaps breakdown at rest."""
    pr = probe_for("tray", cls)
    t0 = time.monotonic()
    p = start([cmd], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    icon = seen_at(pr, "tray icon")
    over = idle_at(p.pid, QUIET)
    # The memory 1.5 s after the icon: the time a user takes to look for it.
    while time.monotonic() < icon + AFTER_ICON:
        time.sleep(0.01)
    r = {"tray": (icon - t0) * 1000, "over": (over - t0) * 1000, "rss": rss_kib(p.pid)}
    parts = smaps.breakdown(p.pid)
    x, y = icon_centre(cls)
    pr = probe_for("name", window)
    t1 = time.monotonic()
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay",
                    "40", "1"], env=env)
    r["restore"] = (seen_at(pr, window) - t1) * 1000
    idle_at(p.pid, QUIET)
    r["rss_shown"] = rss_kib(p.pid)
    world.stop(p)
    return r, parts


def med(values):
    return statistics.median(values) if values else float("nan")


busy = []
try:
    for _ in range(opts.busy):
        busy.append(subprocess.Popen(["yes"], stdout=subprocess.DEVNULL, start_new_session=True))
    env["DISPLAY"] = world.x_server(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = world.session_bus(env, work)
    world.tray(env)

    folder = os.path.join(work, "tables")
    os.makedirs(folder)
    file_bytes = make_tables(folder)
    # The same program on four empty tables, to tell the windows' cost from the tables'.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    subprocess.run([tables_tool, "init", empty], env=env, check=True, capture_output=True)

    variants = [("bare", bare, "bare_tray", "bare window", folder),
                ("kelvarin", kelvarin, "kelvarin", " Kelvarin 1.0", folder),
                ("kelvarin, empty", kelvarin, "kelvarin", " Kelvarin 1.0", empty)]
    if baseline:
        variants += [("baseline", baseline, "kelvarin", " Kelvarin 1.0", folder),
                     ("baseline, empty", baseline, "kelvarin", " Kelvarin 1.0", empty)]
    figures = ("tray", "over", "rss", "restore", "rss_shown")
    everything = {v[0]: {f: [] for f in figures} for v in variants}
    per_batch = []
    last_parts = {}
    print(f"tables: 4 x {RECORDS} records, {file_bytes} bytes on disk ({file_bytes / 1024:.0f} KiB); "
          f"{opts.runs} rounds per batch, {opts.batches} batches, {opts.busy} cores kept busy")
    for b in range(opts.batches):
        batch = {v[0]: {f: [] for f in figures} for v in variants}
        for _ in range(opts.runs):
            for name, cmd, cls, window, cwd in variants:
                r, last_parts[name] = one_start(cmd, cls, window, cwd)
                for f in figures:
                    batch[name][f].append(r[f])
                    everything[name][f].append(r[f])
        per_batch.append(batch)
        m = {n: {f: med(v[f]) for f in figures} for n, v in batch.items()}
        line = [f"batch {b + 1}: tray ms " + ", ".join(f"{n} {m[n]['tray']:.1f}" for n in m)]
        line.append("  to-tray ratio kelvarin/bare "
                    f"{m['kelvarin']['tray'] / m['bare']['tray']:.3f}"
                    + (f", baseline/bare {m['baseline']['tray'] / m['bare']['tray']:.3f}" if baseline else ""))
        print("\n".join(line))

    M = {n: {f: med(v[f]) for f in figures} for n, v in everything.items()}

    def spread(n, f):
        v = everything[n][f]
        return f"{min(v):.0f}-{max(v):.0f}"

    bare_rss = M["bare"]["rss"]
    files_kib = file_bytes / 1024
    print()
    print("medians over all rounds (min-max):")
    for n in M:
        print(f"  {n:16} tray {M[n]['tray']:6.1f} ms ({spread(n, 'tray')}), start-up over "
              f"{M[n]['over']:6.1f} ms ({spread(n, 'over')}), RSS {M[n]['rss']:6.0f} KiB "
              f"({spread(n, 'rss')}), double click -> window {M[n]['restore']:5.1f} ms "
              f"({spread(n, 'restore')}), RSS shown {M[n]['rss_shown']:6.0f} KiB")

    def goals(k, e):
        tray_ratios = [med(bt[k]["tray"]) / med(bt["bare"]["tray"]) for bt in per_batch]
        print(f"  {k}:")
        print(f"    RSS 1.5 s after the icon, 4 x 10k: {M[k]['rss'] / (bare_rss + files_kib):.3f} x "
              f"(bare + files)  (goal <= 1.2)")
        print(f"    RSS with four empty tables: {M[e]['rss']:.0f} KiB = {M[e]['rss'] / bare_rss:.3f} x bare"
              f"  (goal <= 1.15)")
        print(f"    start -> tray icon: {', '.join(f'{r:.3f}' for r in tray_ratios)} x bare by batch"
              f"  (goal <= 1.1 in every batch)")
        print(f"    start -> all four tables loaded: {M[k]['over']:.0f} ms  (goal <= 200)")
        print(f"    double click -> main window mapped: {M[k]['restore'] / M['bare']['restore']:.3f} x bare"
              f"  (goal <= 1.0)")

    print("goals:")
    goals("kelvarin", "kelvarin, empty")
    if baseline:
        goals("baseline", "baseline, empty")
    print()
    print("resident memory by mapping, last round, 1.5 s after the icon:")
    print(smaps.table([(n, last_parts[n]) for n, *_ in variants]))
finally:
    world.close()
    for p in busy:
        p.kill()
        p.wait()
    shutil.rmtree(work, ignore_errors=True)
