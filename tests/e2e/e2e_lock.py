#!/usr/bin/env python3
"""The folder lock as every process of the user finds it: the real program under Xvfb with an
XEmbed tray (trayer), the tables tool and a second start of the program, each from the
environment a case gives it.

usage: e2e_lock.py KELVARIN KELVARIN_TABLES LOCK_SHIM

Kept out (one table of cases): while the program runs in a folder, `kelvarin-tables import`
there is refused and the file stays as it was, and a second start in that folder shows the
running copy's main window and ends with 0 -- whatever the environments (a session's runtime
folder or none, a temporary folder someone else got at first) and whatever happens to the lock
file between a process's open and its flock (LOCK_SHIM holds the process there).

Fail closed (a second table): where the lock cannot be had for certain the program still
runs and says so once, in one box; while it runs the tool and a second start find it by its
socket; once it has ended the tool cannot be sure and refuses, naming --force, which goes ahead.
Waits are polling loops with a deadline; a missing tool skips the run (exit 77).
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TOOLS, check, env, finish, make_tables, poll, procs, require,  # noqa: E402
                     require_built, run, start_tray, start_xvfb, stop, stop_all, tray_icon,
                     windows, work)

kelvarin, tables_tool, shim = (os.path.abspath(a) for a in sys.argv[1:4])
require(*TOOLS)
require_built(tables_tool)
require_built(shim)

MAIN = "^ Kelvarin 1.0$"
BOX = "^Kelvarin v1.0$"
NOBODY = 65534
uid = os.getuid()


def launch(args, run_env, cwd, extra=None):
    p = subprocess.Popen(args, env=dict(run_env, **(extra or {})), cwd=cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, start_new_session=True)
    procs.append(p)
    return p


def run_in(run_env, *args, cwd=None):
    return subprocess.run(args, capture_output=True, text=True, env=run_env, cwd=cwd)


def without_runtime(name, before=None):
    """An environment as su, ssh or cron give it: no XDG_RUNTIME_DIR, a temporary folder of
    its own (sticky and open to all, as /tmp), with `before(private)` done to the folder
    kelvarin-UID there first."""
    tmp = os.path.join(work, "tmp-" + name)
    os.makedirs(tmp)
    os.chmod(tmp, 0o1777)
    if before:
        before(os.path.join(tmp, f"kelvarin-{uid}"))
    e = dict(env, TMPDIR=tmp)
    e.pop("XDG_RUNTIME_DIR", None)
    return e


def made_by_another_user(private):
    os.mkdir(private, 0o700)
    os.chown(private, NOBODY, NOBODY)


def link_to_ours(private):
    target = private + "-elsewhere"
    os.mkdir(target, 0o700)
    os.symlink(target, private)


def ours_but_open(private):
    os.mkdir(private)
    os.chmod(private, 0o755)


def replace(path):
    """What a sync tool does to a file it brings in: a new file renamed over the old one."""
    fresh = path + ".synced"
    with open(fresh, "w"):
        pass
    os.chmod(fresh, 0o600)
    os.rename(fresh, path)


def lock_file_of(pid):
    """The lock file a running process holds open (whatever its place)."""
    fds = os.path.join("/proc", str(pid), "fd")
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.endswith(".lock"):
            return target
    return None


# name, the program's environment, the tool's and the second start's, root only, the step
# between the tool's open and its flock ("" = none: the tool runs after the program is up),
# and what is done to the lock file once the program holds it.
KEPT_OUT = [
    ("the program has XDG_RUNTIME_DIR, the tool and the second start have not (su, ssh, cron)",
     lambda: env, lambda: without_runtime("su"), False, "", None),
    ("no XDG_RUNTIME_DIR; $TMPDIR/kelvarin-UID made first by another user",
     None, lambda: without_runtime("other-user", made_by_another_user), True, "", None),
    ("no XDG_RUNTIME_DIR; $TMPDIR/kelvarin-UID a symbolic link to a folder of ours",
     None, lambda: without_runtime("link", link_to_ours), False, "", None),
    ("no XDG_RUNTIME_DIR; $TMPDIR/kelvarin-UID ours but 0755",
     None, lambda: without_runtime("open", ours_but_open), False, "", None),
    ("the tool has the lock file open, not yet locked, when the program starts",
     lambda: env, lambda: env, False, "wait", None),
    ("the lock file is replaced between the tool's open and its flock (a sync tool)",
     lambda: env, lambda: env, False, "replace", None),
    ("the lock file is replaced under the running program (a sync tool)",
     lambda: env, lambda: env, False, "", replace),
]


def start_program(run_env, datadir):
    app = launch([kelvarin], run_env, datadir)
    up = poll(tray_icon, 20)
    return app, up


def end_program(app):
    stop(app)
    poll(lambda: not tray_icon(), 10)


def second_start(run_env, datadir, name):
    """A second start in the folder: it must end with 0 and the running copy show its main
    window."""
    second = launch([kelvarin], run_env, datadir)
    try:
        status = second.wait(20)
    except subprocess.TimeoutExpired:
        status = None
        stop(second)
    check(status == 0, f"{name}: a second start ends with 0 (it ended: {status is not None}, "
                       f"status {status})")
    check(bool(poll(lambda: windows(MAIN), 10)), f"{name}: the running copy shows its main window")


def import_csv(name, key):
    path = os.path.join(work, f"in-{key}.csv")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"Строка символов\n{key}\n")
    return path


try:
    start_xvfb()
    start_tray()
    datadir, _ = make_tables(tables_tool, "clip.cds", ["Строка символов,Комментарии", "alpha,первая"])
    clip = os.path.join(datadir, "clip.cds")

    for n, (name, program_env, other_env, root_only, between, after_start) in enumerate(KEPT_OUT):
        if root_only and os.getuid() != 0:
            print(f"skip {name}: needs root to make a folder of another user")
            continue
        other = other_env()
        prog_env = program_env() if program_env else other
        csv = import_csv(name, f"case-{n}")
        before = open(clip, "rb").read()
        tool = None
        if between:
            pause = os.path.join(work, f"pause-{n}")
            os.makedirs(pause)
            tool = launch([tables_tool, "import", "clip.cds", csv], other, datadir,
                          {"LD_PRELOAD": shim, "KEL_LOCK_PAUSE": pause})
            opened = poll(lambda: os.path.exists(os.path.join(pause, "opened")), 10)
            check(bool(opened), f"{name}: the tool has opened the lock file")
            if between == "replace" and opened:
                replace(open(os.path.join(pause, "opened")).read())
        app, up = start_program(prog_env, datadir)
        if not check(bool(up), f"{name}: the program's icon appears"):
            print(app.stdout.read() if app.poll() is not None else "(still running)")
        if after_start:
            held = lock_file_of(app.pid)
            if check(bool(held), f"{name}: the program holds a lock file"):
                after_start(held)
        if tool:
            with open(os.path.join(pause, "go"), "w"):
                pass
            try:
                tool.wait(20)
            except subprocess.TimeoutExpired:
                stop(tool)
            status, said = tool.returncode, tool.stdout.read()
        else:
            r = run_in(other, tables_tool, "import", "clip.cds", csv, cwd=datadir)
            status, said = r.returncode, r.stdout + r.stderr
        check(status == 1 and "закройте программу" in said,
              f"{name}: import is refused while the program runs: {status} {said.strip()!r}")
        check(open(clip, "rb").read() == before, f"{name}: the table file is unchanged")
        second_start(other, datadir, name)
        check(app.poll() is None, f"{name}: the first copy still runs")
        check(not windows(BOX), f"{name}: no box (the lock was had for certain)")
        end_program(app)

    # Fail closed: the lock cannot be had for certain.
    def foreign_lock_file():
        lock = os.path.join(datadir, ".kelvarin.lock")
        open(lock, "a").close()
        os.chown(lock, NOBODY, NOBODY)
        return lambda: os.chown(lock, uid, os.getgid())

    def folder_open_to_all():
        os.chmod(datadir, 0o777)
        return lambda: os.chmod(datadir, 0o755)

    UNSURE = [
        ("a lock file of another user", True, foreign_lock_file, "принадлежит другому пользователю"),
        ("a data folder anyone may write", False, folder_open_to_all, "могут писать все пользователи"),
    ]
    for n, (name, root_only, make, reason) in enumerate(UNSURE):
        if root_only and os.getuid() != 0:
            print(f"skip {name}: needs root to hand the lock file to another user")
            continue
        undo = make()
        app, up = start_program(env, datadir)
        check(bool(up), f"{name}: the program starts all the same")
        boxes = poll(lambda: windows(BOX), 10)
        check(len(boxes or []) == 1, f"{name}: it says so in one box")
        before = open(clip, "rb").read()
        csv = import_csv(name, f"unsure-{n}")
        # The running copy answers on its socket: the tool knows for certain.
        r = run(tables_tool, "import", "clip.cds", csv, cwd=datadir)
        check(r.returncode == 1 and "закройте программу" in r.stderr,
              f"{name}: the tool finds the running copy by its socket: {r.stderr.strip()!r}")
        # So does a second start.
        second_start(env, datadir, name)
        check(len(windows(BOX)) == 1, f"{name}: said once, not again")
        end_program(app)
        # With no copy to ask, the tool cannot be sure: it refuses, says why, names --force.
        r = run(tables_tool, "import", "clip.cds", csv, cwd=datadir)
        check(r.returncode == 1 and reason in r.stderr and "--force" in r.stderr,
              f"{name}: the tool refuses, says why and names --force: {r.stderr.strip()!r}")
        check(open(clip, "rb").read() == before, f"{name}: the table file is unchanged")
        r = run(tables_tool, "import", "--force", "clip.cds", csv, cwd=datadir)
        check(r.returncode == 0 and f"unsure-{n}" in run(tables_tool, "export", clip).stdout,
              f"{name}: with --force the tool goes ahead: {r.stderr.strip()!r}")
        undo()
finally:
    stop_all()

finish()
