#!/usr/bin/env python3
"""The seal key end to end: the real program and tables tool under Xvfb with a tray, on a
session bus of the test's own.

usage: e2e_keyring.py KELVARIN KELVARIN_TABLES PINGPROBE FAKE_SECRET_SERVICE

The matrix: {GNOME Keyring (its secrets component started and unlocked here), a bus with no
Secret Service, no session bus} x {first run, migration from a key file, key only in the
keyring, key only in the file}; then a fake Secret Service {locked then unlocked, prompt
dismissed, no answer}; then the `key` commands. Each cell prints what the user saw (boxes,
read with Ctrl+C; lines on standard error), whether the passwords opened (a click copies a
known name), and the key ids before and after (the key file, the keyring's items, the
sealed file's header). A key that goes away or a sealed file whose key changes counts as a
key replaced: there must be none.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (TOOLS, check, click, clipboard, env, finish, geometry, poll, require,  # noqa: E402
                     require_built, run, start, start_tray, start_xvfb, stop, stop_all,
                     tray_icon, tray_menu, windows, work)

kelvarin, tables_tool, pingprobe, fake = (os.path.abspath(a) for a in sys.argv[1:5])
require(*TOOLS, "dbus-daemon", "dbus-send", "gnome-keyring-daemon")
require_built(pingprobe)

DBUS_PYTHON = harness.python_with_dbus()
if not DBUS_PYTHON:
    print("SKIP: python3-dbus and python3-gi are not installed")
    sys.exit(77)

BOX = "^Kelvarin v1.0$"
PASSWORDS = "^ Пароли $"
SCHEMA = "org.example.kelvarin.SealKey"
ROWS = [
    "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле",
    "alpha,Sekret42,запись 1,,,,,,,,",
    "beta,Qwerty-7,запись 2,,,,,,,,",
]
BUS_CONFIG = os.path.join(work, "bus.conf")
with open(BUS_CONFIG, "w") as f:
    # A session bus that starts no service by itself: what answers is what the test starts.
    f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")

results = []        # one line per cell, printed at the end
replaced_total = [0]


# ---- one cell's world ---------------------------------------------------------------------

class World:
    """A fresh home, runtime folder and (unless there is none) session bus."""

    def __init__(self, name, bus):
        self.name = name
        self.home = os.path.join(work, name.replace(" ", "-"))
        os.makedirs(self.home)
        self.data = os.path.join(self.home, "data")
        self.run_dir = os.path.join(self.home, "run")
        os.makedirs(self.run_dir, mode=0o700)
        self.tables = os.path.join(self.data, "kelvarin", "tables")
        self.keyfile = os.path.join(self.data, "kelvarin", "seal.key")
        env["HOME"] = self.home
        env["XDG_DATA_HOME"] = self.data
        env["XDG_RUNTIME_DIR"] = self.run_dir
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.bus_pid = None
        self.address = None
        self.side = []
        if bus:
            out = subprocess.run(["dbus-daemon", "--config-file=" + BUS_CONFIG, "--fork",
                                  "--print-address=1", "--print-pid=1"], env=env,
                                 capture_output=True, text=True).stdout.split()
            self.address, self.bus_pid = out[0], int(out[1])
        self.enter()

    def enter(self):
        """This world's home, runtime folder and bus for what runs next."""
        env["HOME"] = self.home
        env["XDG_DATA_HOME"] = self.data
        env["XDG_RUNTIME_DIR"] = self.run_dir
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if self.address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def owned(self, name="org.freedesktop.secrets"):
        r = run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                "org.freedesktop.DBus.NameHasOwner", "string:" + name)
        return "true" in r.stdout

    def gnome_keyring(self):
        p = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        p.communicate("keyring password", timeout=30)
        return check(bool(poll(self.owned, 15)), f"{self.name}: GNOME Keyring answers on the test's bus")

    def fake(self, mode, key):
        self.control = os.path.join(self.home, "fake")
        os.makedirs(self.control)
        self.side.append(start(DBUS_PYTHON, fake, mode, key.hex(), key_id(key), self.control))
        return check(bool(poll(lambda: os.path.exists(os.path.join(self.control, "ready")) and self.owned(), 15)),
                     f"{self.name}: the fake Secret Service ({mode}) is on the bus")

    def no_bus_env(self):
        e = dict(env)
        e.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return e

    def tool(self, *args, bus=True, cwd=None):
        return subprocess.run([tables_tool, *args], env=env if bus else self.no_bus_env(),
                              capture_output=True, text=True, cwd=cwd)

    def make_tables(self, bus):
        """The four tables, the passwords one with two records, made by the tables tool (with
        or without the bus: the key goes to the keyring or to the file)."""
        r = self.tool("init", self.tables, bus=bus)
        check(r.returncode == 0, f"{self.name}: kelvarin-tables init: {r.stderr.strip()}")
        csv = os.path.join(self.home, "rows.csv")
        with open(csv, "w", encoding="utf-8") as f:
            f.writelines(line + "\n" for line in ROWS)
        r = self.tool("import", os.path.join(self.tables, "clip1.cds"), csv, bus=bus)
        check(r.returncode == 0, f"{self.name}: kelvarin-tables import: {r.stderr.strip()}")

    def keys(self):
        """What holds a key now: the file's key id, the keyring's ids, the sealed header's id."""
        file_id = None
        if os.path.exists(self.keyfile):
            with open(self.keyfile, "rb") as f:
                file_id = key_id(f.read()[8:40])
        header = None
        clip1 = os.path.join(self.tables, "clip1.cds")
        if os.path.exists(clip1):
            with open(clip1, "rb") as f:
                head = f.read(40)
            if len(head) == 40 and head[10] & 1:
                header = head[24:40].hex()
        return {"file": file_id, "keyring": keyring_ids(), "sealed": header}

    def end(self):
        for p in self.side:
            stop(p)
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, 15)
            except ProcessLookupError:
                pass
        # What the daemons left in the runtime folder goes with the folder.


def key_id(key):
    return hashlib.blake2b(b"kelvarin seal key id v1", digest_size=16, key=key).hexdigest()


def keyring_ids():
    """The key ids of the Secret Service's items of our schema; None when none answers."""
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        return None
    code = (
        "import dbus,sys\n"
        "b=dbus.bus.BusConnection(sys.argv[1])\n"
        "s=b.get_object('org.freedesktop.secrets','/org/freedesktop/secrets')\n"
        "u,l=s.SearchItems({'xdg:schema':sys.argv[2]},dbus_interface='org.freedesktop.Secret.Service',timeout=3)\n"
        "for p in list(u)+list(l):\n"
        " a=b.get_object('org.freedesktop.secrets',p).Get('org.freedesktop.Secret.Item','Attributes',"
        "dbus_interface='org.freedesktop.DBus.Properties',timeout=3)\n"
        " print(a['key-id'])\n")
    try:
        r = subprocess.run([DBUS_PYTHON, "-c", code, env["DBUS_SESSION_BUS_ADDRESS"], SCHEMA],
                           capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return sorted(r.stdout.split()) if r.returncode == 0 else None


def replaced(before, after):
    """Keys that went away or a sealed file now under another key: a key replaced."""
    n = 0
    had = {before["file"], before["sealed"]} | set(before["keyring"] or [])
    has = {after["file"], after["sealed"]} | set(after["keyring"] or [])
    if before["keyring"] is None:      # a keyring that did not answer before says nothing
        has |= set()
    for k in had - {None}:
        # The file may be retired by the user only; the program never removes it.
        if k not in has and not (after["keyring"] is None and k in (before["keyring"] or [])):
            n += 1
    if before["sealed"] and after["sealed"] and before["sealed"] != after["sealed"]:
        n += 1
    return n


# ---- what the user sees -------------------------------------------------------------------

SHOTS = os.environ.get("KEYRING_SHOTS")


def box_seen(timeout, shot):
    """Whether an error or notice box came up within `timeout`; it is photographed (into
    $KEYRING_SHOTS when set) and closed with Return, as the user would."""
    boxes = poll(lambda: windows(BOX), timeout)
    if not boxes:
        return None
    w = boxes[-1]
    time.sleep(0.3)  # the box paints its text; a picture only, nothing waits on it
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        run("import", "-window", w, os.path.join(SHOTS, shot.replace(" ", "-") + ".png"))
    run("xdotool", "windowfocus", "--sync", w)
    run("xdotool", "key", "Return")
    poll(lambda: w not in windows(BOX), 5)
    return shot


def passwords_open():
    """The passwords window from the tray; a click on row 2's name copies "beta"."""
    if not windows(PASSWORDS):
        tray_menu("Up", "Up", "Up", "Up", "Return")
    form3 = poll(lambda: windows(PASSWORDS), 10)
    if not form3:
        return False
    x, y, _, _ = geometry(form3[0])
    for dy in range(24, 80, 3):
        click(x + 8 + 40, y + 8 + dy)
        if poll(lambda: clipboard() == "beta", 0.4):
            return True
    return False


def start_program(world, *args, extra_env=None):
    world.log = os.path.join(world.home, "stderr.log")
    out = open(world.log, "w")
    cwd = world.tables if os.path.isdir(world.tables) else world.home
    p = subprocess.Popen([kelvarin, *args], env=dict(env, **(extra_env or {})), stdout=out,
                         stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True)
    harness.procs.append(p)
    return p


def keyring_code_loaded(pid):
    """Which of the keyring's code (its module, libsecret, GIO) the program has loaded."""
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read()
    return [lib for lib in ("kelvarin-keyring.so", "libsecret-1", "libgio-2.0") if lib in maps]


def check_keyring_code(world, pid, wanted):
    # The program links neither libsecret nor GIO: they come with its keyring module, which
    # is loaded for a session bus with a Secret Service to ask, and for no other.
    loaded = keyring_code_loaded(pid)
    check(loaded == (["kelvarin-keyring.so", "libsecret-1", "libgio-2.0"] if wanted else []),
          f"{world.name}: the keyring's code {'loaded' if wanted else 'not loaded'}: {loaded}")


def stderr_of(world):
    with open(world.log) as f:
        return [ln.strip() for ln in f if ln.startswith("Kelvarin:")]


def end_program(p):
    tray_menu("Up", "Return")  # "Выход"
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        stop(p)


def report(world, case, before, after, boxes, opened, said, expect_open, extra=""):
    n = replaced(before, after)
    replaced_total[0] += n
    check(opened == expect_open,
          f"{world.name} / {case}: passwords {'open' if opened else 'not opened'}")
    check(n == 0, f"{world.name} / {case}: no key replaced (before {before}, after {after})")
    results.append(f"| {world.name} | {case} | {'; '.join(boxes) or '—'} | "
                   f"{'; '.join(said) or '—'} | {'yes' if opened else 'no'} | "
                   f"{fmt(before)} → {fmt(after)} | {n} |{extra}")


def fmt(k):
    short = lambda v: v[:8] if v else "-"                      # noqa: E731
    ring = "n/a" if k["keyring"] is None else ",".join(short(i) for i in k["keyring"]) or "-"
    return f"file {short(k['file'])} ring {ring} sealed {short(k['sealed'])}"


# ---- the matrix ---------------------------------------------------------------------------

def matrix_cell(kind, case):
    world = World(f"{kind} {case}", bus=kind != "no session bus")
    try:
        if kind == "GNOME Keyring" and not world.gnome_keyring():
            return
        first = case == "first run"
        if case == "migration from a key file" or case == "key only in the file":
            world.make_tables(bus=False)                # today's program: the key in the file
        elif case == "key only in the keyring":
            # Made with the keyring; where this session has none, the key is in a keyring
            # it cannot reach (the file is gone).
            world.make_tables(bus=kind == "GNOME Keyring")
            if os.path.exists(world.keyfile):
                os.remove(world.keyfile)
        if case == "key only in the file" and kind == "GNOME Keyring":
            # The keyring is there but locked: the file's key opens the table, no prompt.
            run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                "array:objpath:/org/freedesktop/secrets/collection/login")
        before = world.keys()
        app = start_program(world, "--data-dir") if first else start_program(world)
        check(bool(poll(tray_icon, 20)), f"{world.name}: tray icon")
        boxes = []
        while True:
            seen = box_seen(4 if not boxes else 2, f"{world.name} box {len(boxes) + 1}")
            if seen is None:
                break
            boxes.append("box")
        if first:
            # The first run's tables are empty: a record is added with the tool afterwards.
            opened = bool(poll(lambda: windows(PASSWORDS, visible=False) or True, 1))
        expect_open = not (case == "key only in the keyring" and kind != "GNOME Keyring")
        if not first:
            opened = passwords_open()
            check_keyring_code(world, app.pid, kind == "GNOME Keyring")
        end_program(app)
        said = stderr_of(world)
        if first:
            # The program made the tables and the key; the tool then reads the sealed file
            # with the same key (keyring first, file where there is none).
            csv = os.path.join(world.home, "rows.csv")
            with open(csv, "w", encoding="utf-8") as f:
                f.writelines(line + "\n" for line in ROWS)
            r = world.tool("import", os.path.join(world.tables, "clip1.cds"), csv)
            opened = check(r.returncode == 0, f"{world.name}: the first run's sealed table takes records "
                           f"with its key: {r.stderr.strip()}")
        after = world.keys()
        if case == "migration from a key file" and kind == "GNOME Keyring":
            check(after["keyring"] == [before["file"]], f"{world.name}: the file's key is now in the keyring")
            check(len(boxes) == 1 and sum("теперь хранится в связке ключей" in ln for ln in said) == 1,
                  f"{world.name}: the user is told once that the key moved (a box, and on standard error)")
            check(os.path.exists(world.keyfile), f"{world.name}: the key file is kept")
            # A second start says nothing more.
            app = start_program(world)
            check(bool(poll(tray_icon, 20)), f"{world.name}: tray icon (second start)")
            again = box_seen(4, f"{world.name} second start")
            check(again is None, f"{world.name}: the second start shows no box")
            check(passwords_open(), f"{world.name}: passwords open on the second start")
            end_program(app)
        if first and kind == "GNOME Keyring":
            check(before["keyring"] == [] and len(after["keyring"] or []) == 1 and after["file"] is None,
                  f"{world.name}: the first key is made in the keyring, no key file")
        if first and kind != "GNOME Keyring":
            check(after["file"] is not None and after["file"] == after["sealed"],
                  f"{world.name}: without a keyring the first key is made in the file")
            check(any("связка ключей" in s for s in said),
                  f"{world.name}: standard error says the key file serves")
        report(world, case, before, after, boxes, opened, said, expect_open)
    finally:
        stop_all_programs()
        world.end()


def no_glib_cell():
    """Qt without GLib's event loop (QT_NO_GLIB): GLib's context is pumped by a timer, which
    must load nothing of the keyring's where no Secret Service is there."""
    world = World("no Secret Service, Qt without GLib", bus=True)
    try:
        world.make_tables(bus=False)
        app = start_program(world, extra_env={"QT_NO_GLIB": "1"})
        check(bool(poll(tray_icon, 20)), f"{world.name}: tray icon")
        check(passwords_open(), f"{world.name}: passwords open")
        check_keyring_code(world, app.pid, False)
        end_program(app)
    finally:
        stop_all_programs()
        world.end()


def stop_all_programs():
    for p in list(harness.procs):
        if p.poll() is None and p.args and p.args[0] == kelvarin:
            stop(p)


# ---- the fake Secret Service --------------------------------------------------------------

def fake_cell(mode, case):
    world = World(f"fake {mode}", bus=True)
    try:
        world.make_tables(bus=False)
        with open(world.keyfile, "rb") as f:
            key = f.read()[8:40]
        os.remove(world.keyfile)                        # the key only in the (fake) keyring
        if not world.fake(mode, key):
            return
        before = world.keys()
        app = start_program(world)
        t0 = time.monotonic()
        check(bool(poll(tray_icon, 20)), f"{world.name}: tray icon")
        icon = tray_icon()
        boxes = []
        ping = ""
        if mode == "locked":
            prompted = poll(lambda: os.path.exists(os.path.join(world.control, "prompted")), 15)
            check(bool(prompted), f"{world.name}: the keyring's unlock prompt is asked for")
            boxes.append("box" if box_seen(10, f"{world.name} box") else "no box")
            # The prompt stays open: the program answers all the while.
            r = run(pingprobe, icon[0], "3")
            ping = r.stdout.strip()
            worst = float(ping.split()[-1]) if ping else 9999
            check(worst <= 100, f"{world.name}: GUI answers within 100 ms while the prompt is open ({ping})")
            check(not passwords_open(), f"{world.name}: locked: the passwords are not shown")
            open(os.path.join(world.control, "unlock"), "w").close()   # the user types the password
            opened = bool(poll(passwords_open, 15))
            check(opened, f"{world.name}: unlocked later, the passwords open without a restart")
        elif mode == "cancel":
            boxes.append("box" if box_seen(10, f"{world.name} box") else "no box")
            r = run(pingprobe, icon[0], "2")
            ping = r.stdout.strip()
            check(not passwords_open(), f"{world.name}: dismissed prompt: the passwords are not shown")
            # Unlocked later by other means ("Пароли и ключи"): picked up without a prompt.
            open(os.path.join(world.control, "unlock"), "w").close()
            opened = bool(poll(passwords_open, 15))
            check(opened, f"{world.name}: unlocked later, the passwords open without a restart")
        else:
            r = run(pingprobe, icon[0], "4")     # the service keeps silent meanwhile
            ping = r.stdout.strip()
            boxes.append("box" if box_seen(15, f"{world.name} box") else "no box")
            waited = time.monotonic() - t0
            opened = passwords_open()
            check(not opened, f"{world.name}: no answer: the passwords are not opened")
            ping += f"; box after {waited:.1f} s"
        if ping:
            worst = float(ping.split(";")[0].split()[-1])
            check(worst <= 100, f"{world.name}: GUI unresponsive at most {worst} ms while the keyring is asked")
        end_program(app)
        after = world.keys()
        check(not os.path.exists(world.keyfile), f"{world.name}: no key file was made")
        report(world, "key only in the keyring", before, after, boxes, opened, stderr_of(world),
               mode != "silent", f" ping: {ping} |")
    finally:
        stop_all_programs()
        world.end()


# ---- the key commands ---------------------------------------------------------------------

def key_commands():
    rows = []

    def case(name, world, args, expect_rc, expect_text, cwd=None):
        r = world.tool("key", *args, cwd=cwd)
        out = (r.stdout + r.stderr).strip().replace("\n", " / ")
        ok = r.returncode == expect_rc and expect_text in out
        check(ok, f"key {' '.join(args)}: {name} (exit {r.returncode}: {out})")
        rows.append(f"| {name} | `key {' '.join(a if not a.startswith('/') else os.path.basename(a) for a in args)}` "
                    f"| {r.returncode} | {out} |")

    # A keyring holding the key, no key file.
    w = World("key commands", bus=True)
    try:
        w.gnome_keyring()
        w.make_tables(bus=True)
        k = w.keys()
        case("status: key in the keyring", w, ["status"], 0, k["keyring"][0], cwd=w.tables)
        backup = os.path.join(w.home, "backup.key")
        case("export", w, ["export", backup], 0, "0600")
        check(oct(os.stat(backup).st_mode & 0o777) == "0o600", "the exported key file is 0600")
        case("export over an existing file: refused", w, ["export", backup], 1, "уже есть")
        case("import the same key: already there", w, ["import", backup], 0, "уже есть", cwd=w.tables)
        case("import a missing file: refused", w, ["import", os.path.join(w.home, "none.key")], 1, "нет")
        loose = os.path.join(w.home, "loose.key")
        shutil.copy(backup, loose)
        os.chmod(loose, 0o644)
        case("import a file with group/other bits: refused", w, ["import", loose], 1, "0600")
        # Another key: made by a tool run in another home, without a bus.
        other = World("key commands other", bus=False)
        other.make_tables(bus=False)
        other_key = other.keyfile
        w.enter()
        case("import a key that does not open clip1.cds: refused", w, ["import", other_key], 1,
             "не открывает", cwd=w.tables)
        case("retire-file without a key file: refused", w, ["retire-file"], 1, "нет")
        os.makedirs(os.path.dirname(w.keyfile), exist_ok=True)
        shutil.copy(other_key, w.keyfile)
        os.chmod(w.keyfile, 0o600)
        case("status: the file and the keyring disagree", w, ["status"], 0, "разные ключи", cwd=w.tables)
        case("retire-file while the keyring holds another key: refused", w, ["retire-file"], 1, "другой ключ")
        os.remove(w.keyfile)
        shutil.copy(backup, w.keyfile)
        os.chmod(w.keyfile, 0o600)
        case("status: the file and the keyring agree", w, ["status"], 0, "один и тот же", cwd=w.tables)
        case("retire-file: same key in the keyring", w, ["retire-file"], 0, "удалён")
        check(not os.path.exists(w.keyfile), "retire-file removed the key file")
        r = w.tool("info", os.path.join(w.tables, "clip1.cds"))
        check(r.returncode == 0 and "запечатан" in r.stdout, "the table still opens after retire-file")
    finally:
        w.end()
    # No Secret Service: import is refused (the file is where the key lives then).
    w = World("key commands no service", bus=True)
    try:
        case("import with no Secret Service: refused", w, ["import", backup], 1, "не отвечает")
        case("status with no Secret Service", w, ["status"], 0, "не отвечает")
    finally:
        w.end()
    # An empty GNOME Keyring takes a key from a backup.
    w = World("key commands empty keyring", bus=True)
    try:
        w.gnome_keyring()
        case("import into an empty keyring", w, ["import", backup], 0, "прочитан обратно")
        check(w.keys()["keyring"] == [key_id(open(backup, "rb").read()[8:40])],
              "the keyring now holds the imported key")
        case("import another key while the keyring holds one: refused", w, ["import", other_key], 1,
             "другой ключ")
        check(len(w.keys()["keyring"]) == 1, "the keyring still holds one key")
    finally:
        w.end()
    return rows


try:
    start_xvfb()
    start_tray()
    for kind in ("GNOME Keyring", "no Secret Service", "no session bus"):
        for case in ("first run", "migration from a key file", "key only in the keyring",
                     "key only in the file"):
            matrix_cell(kind, case)
    no_glib_cell()
    for mode in ("locked", "cancel", "silent"):
        fake_cell(mode, "key only in the keyring")
    rows = key_commands()
    print("\n| environment | start | boxes the user saw | standard error | passwords open | keys before → after | keys replaced |")
    print("|---|---|---|---|---|---|---|")
    for line in results:
        print(line)
    print(f"\nkeys replaced over the matrix: {replaced_total[0]}")
    print("\n| case | command | exit | output |\n|---|---|---|---|")
    for line in rows:
        print(line)
    check(replaced_total[0] == 0, "no new key replaced an existing one over the matrix")
finally:
    stop_all()
finish()
