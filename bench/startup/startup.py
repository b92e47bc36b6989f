#!/usr/bin/env python3
"""Start-up timing of kelvarin beside a bare Qt tray program, in the same run.

usage: startup.py KELVARIN KELVARIN_TABLES BARE_TRAY PROBE [RUNS]

Under Xvfb with an XEmbed tray (trayer) and a session bus without a StatusNotifierWatcher:
  - exec to tray icon mapped (embedded and viewable), both programs, alternating;
  - for kelvarin, double click on the icon to " Kelvarin 1.0" mapped;
  - resident memory (VmRSS) once start-up is over (no CPU used for 0.25 s), and with
    Form2 shown.
kelvarin runs on four tables of 10 000 records each. Medians are printed with the goals:
to-tray <= 1.2 x bare, memory <= 1.3 x bare + the files' bytes.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

kelvarin, tables_tool, bare, probe = (os.path.abspath(a) for a in sys.argv[1:5])
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 7
RECORDS = 10000

for tool in ("Xvfb", "trayer", "xdotool", "dbus-daemon"):
    if not shutil.which(tool):
        print(f"SKIP: {tool} is not installed")
        sys.exit(77)

work = tempfile.mkdtemp(prefix="kelvarin-bench-")
env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
env["XDG_DATA_HOME"] = os.path.join(work, "data")
env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
procs = []


def start(args, **kw):
    p = subprocess.Popen(args, env=env, start_new_session=True, **kw)
    procs.append(p)
    return p


def stop(p):
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def wait_for(what, arg, launch):
    """Starts the probe, then `launch`; returns (seconds from launch to map, launched)."""
    pr = subprocess.Popen([probe, what, arg], env=env, stdout=subprocess.PIPE, text=True)
    assert pr.stdout.readline().strip() == "ready"
    t0 = time.monotonic()
    launched = launch()
    seen = pr.stdout.readline().strip()
    pr.wait()
    if not seen:
        raise RuntimeError(f"{arg} never mapped")
    return float(seen) - t0, launched


def rss_kib(pid):
    # kelvarin runs directly (no wrapper), so the pid is the program's own.
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, quiet=0.25, timeout=30):
    """Until the program has used no CPU for `quiet` seconds: start-up is over."""
    end = time.monotonic() + timeout
    last = cpu_ticks(pid)
    since = time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.05)
        now = cpu_ticks(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return


def icon_centre():
    """Screen centre of the icon embedded in the tray (nested below the tray's window)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for raw in out.splitlines():
        parts = raw.split()
        if len(raw) - len(raw.lstrip()) > 5 and '("kelvarin" "kelvarin")' in raw and parts[1].startswith('"kelvarin"'):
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


try:
    # Xvfb picks a free display itself and tells us which (no race with other servers).
    rfd, wfd = os.pipe()
    start(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
          pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    with os.fdopen(rfd) as f:
        env["DISPLAY"] = ":" + f.readline().strip()
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         env=env, capture_output=True, text=True, check=True).stdout.split()
    env["DBUS_SESSION_BUS_ADDRESS"], bus_pid = bus[0], int(bus[1])
    start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not subprocess.run(
            ["xdotool", "search", "--class", "trayer"], env=env, capture_output=True).stdout:
        time.sleep(0.05)

    folder = os.path.join(work, "tables")
    os.makedirs(folder)
    file_bytes = make_tables(folder)

    # The same program on four empty tables, to tell the windows' cost from the tables'.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    subprocess.run([tables_tool, "init", empty], env=env, check=True, capture_output=True)

    tray = {"bare": [], "kelvarin": [], "kelvarin, empty tables": []}
    rss = {k: [] for k in tray}
    rss_shown = {"kelvarin": [], "kelvarin, empty tables": []}
    restore = []
    for _ in range(runs):
        for which, cmd, cls, cwd in (("bare", bare, "bare_tray", folder),
                                     ("kelvarin", kelvarin, "kelvarin", folder),
                                     ("kelvarin, empty tables", kelvarin, "kelvarin", empty)):
            secs, p = wait_for("tray", cls, lambda: start([cmd], cwd=cwd, stdout=subprocess.DEVNULL,
                                                              stderr=subprocess.DEVNULL))
            tray[which].append(secs * 1000)
            wait_idle(p.pid)
            rss[which].append(rss_kib(p.pid))
            if which != "bare":
                x, y = icon_centre()
                secs, _ = wait_for("name", " Kelvarin 1.0", lambda: subprocess.run(
                    ["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "40", "1"],
                    env=env))
                if which == "kelvarin":
                    restore.append(secs * 1000)
                wait_idle(p.pid)
                rss_shown[which].append(rss_kib(p.pid))
            stop(p)

    med = {k: statistics.median(v) for k, v in tray.items()}
    mrss = {k: statistics.median(v) for k, v in rss.items()}
    print(f"runs: {runs}; tables: 4 x {RECORDS} records, {file_bytes} bytes on disk")
    print(f"exec -> tray icon mapped, median ms: bare {med['bare']:.1f}, kelvarin {med['kelvarin']:.1f}"
          f"  (ratio {med['kelvarin'] / med['bare']:.2f}, goal <= 1.2)")
    print(f"  all bare: {[round(v, 1) for v in tray['bare']]}")
    print(f"  all kelvarin: {[round(v, 1) for v in tray['kelvarin']]}")
    print(f"double click at rest -> Form2 mapped, median ms (with xdotool's own start): "
          f"{statistics.median(restore):.1f}  all: {[round(v, 1) for v in restore]}")
    goal = 1.3 * mrss['bare'] + file_bytes / 1024
    print(f"resident memory after start-up, median KiB: "
          + ", ".join(f"{k} {v:.0f}" for k, v in mrss.items()))
    print(f"resident memory with Form2 shown, median KiB: "
          + ", ".join(f"{k} {statistics.median(v):.0f}" for k, v in rss_shown.items()))
    print(f"memory goal: <= 1.3 x bare + files = {goal:.0f} KiB")
    print(f"  empty-tables run, exec -> tray median ms: {med['kelvarin, empty tables']:.1f}")
    os.kill(bus_pid, signal.SIGTERM)
finally:
    for p in reversed(procs):
        stop(p)
    shutil.rmtree(work, ignore_errors=True)
