#!/usr/bin/env python3
"""Start-up with the seal key in the desktop keyring beside today's key file, in one run.

usage: keyring.py KELVARIN KELVARIN_TABLES PROBE [RUNS [BASELINE]] [--also NAME=KELVARIN ...]

Under Xvfb with an XEmbed tray (trayer), alternating:
  - key file: a session bus with no Secret Service, the key in seal.key;
  - keyring:  a session bus with GNOME Keyring (secrets component, unlocked), the same key
              in the keyring and no key file.
  - and, given BASELINE (a kelvarin built before the keyring, say from the main branch),
              that program on the key-file tables: today's start-up.
  - and, for each --also, that program (another build) on both, to compare in one run.
The same tables (the passwords table sealed, 2000 records). Measured: exec -> tray icon
mapped, and exec -> start-up over (no CPU used for 0.25 s; the quiet time is taken off).
Medians are printed with the goal: keyring <= 1.1 x key file, to the tray.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world import World, idle_at  # noqa: E402

args = sys.argv[1:]
also = []
while "--also" in args:
    i = args.index("--also")
    name, path = args[i + 1].split("=", 1)
    also.append((name, os.path.abspath(path)))
    del args[i:i + 2]
kelvarin, tables_tool, probe = (os.path.abspath(a) for a in args[0:3])
runs = int(args[3]) if len(args) > 3 else 9
baseline = os.path.abspath(args[4]) if len(args) > 4 else None
RECORDS = 2000
QUIET = 0.25

for tool in ("Xvfb", "trayer", "xdotool", "dbus-daemon", "gnome-keyring-daemon"):
    if not shutil.which(tool):
        print(f"SKIP: {tool} is not installed")
        sys.exit(77)

work = tempfile.mkdtemp(prefix="kelvarin-bench-keyring-")
base = {k: v for k, v in os.environ.items()
        if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
procs = World()
def start(args, env, **kw):
    return procs.start(args, env, **kw)


def world(name, keyring):
    home = os.path.join(work, name)
    run_dir = os.path.join(home, "run")
    os.makedirs(run_dir, mode=0o700)
    env = dict(base, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=run_dir,
               DISPLAY=display)
    env["DBUS_SESSION_BUS_ADDRESS"] = procs.session_bus(env, home)
    if keyring:
        p = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--components=secrets"], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        p.communicate("bench password", timeout=30)
        for _ in range(300):
            r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                               env=env, capture_output=True, text=True)
            if "true" in r.stdout:
                break
            time.sleep(0.05)
    return env


def make_tables(env, folder, with_bus):
    tool_env = dict(env)
    if not with_bus:
        tool_env.pop("DBUS_SESSION_BUS_ADDRESS")
    subprocess.run([tables_tool, "init", folder], env=tool_env, check=True, capture_output=True)
    path = os.path.join(folder, "clip1.cds")
    header = subprocess.run([tables_tool, "export", path], env=tool_env, check=True,
                            capture_output=True, text=True).stdout.splitlines()[0]
    fields = header.split(",")
    csv = os.path.join(folder, "rows.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write(header + "\n")
        for i in range(RECORDS):
            f.write(",".join(f"{fld[:6]} запись {i:05d}" for fld in fields) + "\n")
    subprocess.run([tables_tool, "import", path, csv], env=tool_env, check=True, capture_output=True)


try:
    display = procs.x_server(base)
    procs.tray(dict(base, DISPLAY=display))

    file_env = world("file", keyring=False)
    file_tables = os.path.join(work, "file", "tables")
    make_tables(file_env, file_tables, with_bus=False)          # the key in seal.key
    ring_env = world("ring", keyring=True)
    ring_tables = os.path.join(work, "ring", "tables")
    make_tables(ring_env, ring_tables, with_bus=True)           # the key in the keyring
    assert not os.path.exists(os.path.join(ring_env["XDG_DATA_HOME"], "kelvarin", "seal.key"))
    assert os.path.exists(os.path.join(file_env["XDG_DATA_HOME"], "kelvarin", "seal.key"))

    variants = [("key file", kelvarin, file_env, file_tables), ("keyring", kelvarin, ring_env, ring_tables)]
    if baseline:
        variants.append(("today's program, key file", baseline, file_env, file_tables))
    for name, program in also:
        variants += [(f"{name}, key file", program, file_env, file_tables),
                     (f"{name}, keyring", program, ring_env, ring_tables)]
    tray = {v[0]: [] for v in variants}
    over = {v[0]: [] for v in variants}
    for _ in range(runs):
        for which, program, env, folder in variants:
            pr = subprocess.Popen([probe, "tray", "kelvarin"], env=env, stdout=subprocess.PIPE, text=True)
            assert pr.stdout.readline().strip() == "ready"
            t0 = time.monotonic()
            p = start([program], env, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            seen = pr.stdout.readline().strip()
            pr.wait()
            if not seen:
                procs.stop(p)
                raise RuntimeError(f"{which}: no tray icon; standard error: {p.stderr.read().strip()}")
            tray[which].append((float(seen) - t0) * 1000)
            over[which].append((idle_at(p.pid, QUIET) - t0) * 1000)
            procs.stop(p)
            err = p.stderr.read()
            if which.endswith("keyring") and "связка" in err:
                print("unexpected on standard error (keyring run):", err.strip())

    mt = {k: statistics.median(v) for k, v in tray.items()}
    mo = {k: statistics.median(v) for k, v in over.items()}
    print(f"runs: {runs}; the passwords table sealed, {RECORDS} records")
    print(f"exec -> tray icon mapped, median ms: key file {mt['key file']:.1f}, keyring {mt['keyring']:.1f}"
          f"  (ratio {mt['keyring'] / mt['key file']:.3f}, goal <= 1.10)")
    print(f"exec -> start-up over (passwords table open), median ms: key file {mo['key file']:.1f}, "
          f"keyring {mo['keyring']:.1f}  (ratio {mo['keyring'] / mo['key file']:.3f})")
    if baseline:
        b = "today's program, key file"
        print(f"today's program (key file): tray {mt[b]:.1f}, start-up over {mo[b]:.1f}; keyring vs today: "
              f"tray ratio {mt['keyring'] / mt[b]:.3f} (goal <= 1.10), over ratio {mo['keyring'] / mo[b]:.3f}")
    for name, _ in also:
        f, r = f"{name}, key file", f"{name}, keyring"
        print(f"{name}: tray key file {mt[f]:.1f}, keyring {mt[r]:.1f} (ratio {mt[r] / mt[f]:.3f}); "
              f"start-up over key file {mo[f]:.1f}, keyring {mo[r]:.1f} (ratio {mo[r] / mo[f]:.3f})")
    for k in tray:
        print(f"  {k}: tray {[round(v, 1) for v in tray[k]]}")
        print(f"  {k}: over {[round(v, 1) for v in over[k]]}")
finally:
    procs.close()
    shutil.rmtree(work, ignore_errors=True)
