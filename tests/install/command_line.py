#!/usr/bin/env python3
"""The command line of kelvarin and kelvarin-tables, and ./run without root or sudo.

usage: command_line.py KELVARIN KELVARIN_TABLES SOURCE_DIR
Every run here is without a display: an option that wrongly started the windows would end
with the display message and status 1 instead of what the table expects.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from checks import check, failures

kelvarin, tables_tool, source = (os.path.abspath(a) for a in sys.argv[1:4])
work = tempfile.mkdtemp(prefix="kelvarin-cli-")


base_env = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME")}
base_env["HOME"] = os.path.join(work, "home")
os.makedirs(base_env["HOME"])


def run(args, env=None, cwd=None):
    return subprocess.run(args, capture_output=True, text=True, env=env or base_env,
                          cwd=cwd or work, timeout=60)


HELP = "Использование: kelvarin [ПАРАМЕТРЫ]\n"
NODISPLAY = "нет связи с X-дисплеем"
UNKNOWN = "kelvarin: неизвестный параметр «{}»; список параметров: kelvarin --help\n"
NO_TABLES = ("Kelvarin: в папке {} нет ни одной таблицы (clip.cds, clip1.cds, clip2.cds, clip3.cds); "
             "без параметров программа работает с таблицами текущей папки, а личная папка с таблицами, "
             "как у пункта меню, это kelvarin --data-dir\n")
with_tables = os.path.join(work, "with-tables")
os.makedirs(with_tables)
open(os.path.join(with_tables, "clip2.cds"), "w").close()   # one of the four is enough
dangling = os.path.join(work, "dangling")
os.makedirs(dangling)
os.symlink("nowhere/clip.cds", os.path.join(dangling, "clip.cds"))   # a link counts, whatever it names

# arguments, folder started in, exit status, standard output (prefix), standard error: exact,
# or the parts it holds in this order when it ends with the display message.
cases = [
    ([], work, 1, "", [NO_TABLES.format(work), NODISPLAY]),   # as before, and where the tables are
    ([], with_tables, 1, "", [NODISPLAY]),
    ([], dangling, 1, "", [NODISPLAY]),
    (["--help"], work, 0, HELP, ""),
    (["--version"], work, 0, "kelvarin 1.0\n", ""),
    (["--data-dir", "--help"], work, 0, HELP, ""),
    (["--version", "--help"], work, 0, HELP, ""),
    (["--bogus"], work, 2, "", UNKNOWN.format("--bogus")),
    (["clip.cds"], work, 2, "", UNKNOWN.format("clip.cds")),
    (["-platform", "xcb"], work, 2, "", UNKNOWN.format("-platform")),   # Qt's options are not taken
    (["--help", "--bogus"], work, 2, "", UNKNOWN.format("--bogus")),
    (["--data-dir="], work, 2, "", "kelvarin: после --data-dir= нужна папка\n"),
    (["--data-dir", "--data-dir=x"], work, 2, "", "kelvarin: параметр --data-dir указан дважды\n"),
    (["--autostart"], work, 2, "", "kelvarin: после --autostart нужно on или off\n"),
    (["--autostart", "yes"], work, 2, "", "kelvarin: после --autostart нужно on или off\n"),
    (["--autostart=on", "--autostart=off"], work, 2, "", "kelvarin: параметр --autostart указан дважды\n"),
    # The data folder's failure alone: without a display there is no box to show it in.
    (["--data-dir=" + os.path.join(work, "nowhere")], work, 1, "",
     "kelvarin: не удалось перейти в папку " + os.path.join(work, "nowhere") + ": её нет\n"),
    # The usual spellings: short options, a value after a blank.
    (["-h"], work, 0, HELP, ""),
    (["-v"], work, 0, "kelvarin 1.0\n", ""),
    (["--data-dir", work, "--version"], work, 0, "kelvarin 1.0\n", ""),
    (["--data-dir", os.path.join(work, "nowhere")], work, 1, "",
     "kelvarin: не удалось перейти в папку " + os.path.join(work, "nowhere") + ": её нет\n"),
    (["--data-dir", with_tables], work, 1, "", [NODISPLAY]),
    (["--data-dir", "", "--help"], work, 2, "", "kelvarin: после --data-dir= нужна папка\n"),
    (["--autostart", "on", "--help"], work, 0, HELP, ""),
    (["-hv"], work, 2, "", UNKNOWN.format("-hv")),
    (["--help=yes"], work, 2, "", "kelvarin: параметр «--help=yes» пишется без значения\n"),
    (["--find", "--find"], work, 2, "", "kelvarin: параметр --find указан дважды\n"),
    (["--shortcut"], work, 2, "",
     "kelvarin: после --shortcut нужно сочетание клавиш (например Ctrl+Alt+K) или none\n"),
    (["--clear-clipboard"], work, 2, "", "kelvarin: после --clear-clipboard нужно число секунд\n"),
]
for args, cwd, status, out, err in cases:
    r = run([kelvarin] + args, cwd=cwd)
    ok = r.returncode == status and r.stdout.startswith(out) and (bool(out) or not r.stdout)
    if isinstance(err, list):
        at = 0
        for part in err:
            at = r.stderr.find(part, at)
            ok = ok and at >= 0
        ok = ok and (r.stderr.count("\n") == len(err))
    else:
        ok = ok and r.stderr == err
    check(ok, f"kelvarin {' '.join(args) or '(no arguments)'} in {os.path.basename(cwd)} -> {status}"
          + ("" if ok else f": got {r.returncode} {r.stdout!r} {r.stderr!r}"))
check("Личная папка с таблицами, с которой работает пункт меню, — это\n--data-dir без ПАПКИ."
      in run([kelvarin, "--help"]).stdout, "--help says --data-dir is the per-user folder")
check(not os.path.exists(os.path.join(work, "nowhere")), "--data-dir=DIR does not make DIR")

for args, status, out in ((["--help"], 0, "Использование: kelvarin-tables"),
                          (["--version"], 0, "kelvarin-tables 1.0\n"),
                          (["--bogus"], 1, "")):
    r = run([tables_tool] + args)
    check(r.returncode == status and r.stdout.startswith(out) and (status == 0) == (not r.stderr),
          f"kelvarin-tables {' '.join(args)} -> {status}: {r.stdout[:40]!r} {r.stderr!r}")

# --data-dir without a folder: the per-user folder with its four tables, made once; the
# display is checked after that.
for xdg, where in ((os.path.join(work, "data"), os.path.join(work, "data")),
                   ("relative/ignored", os.path.join(base_env["HOME"], ".local/share"))):
    env = dict(base_env, XDG_DATA_HOME=xdg)
    tables = os.path.join(where, "kelvarin", "tables")
    r = run([kelvarin, "--data-dir"], env)
    made = sorted(os.listdir(tables)) if os.path.isdir(tables) else []
    check(r.returncode == 1 and NODISPLAY in r.stderr and made == ["clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"]
          and r.stdout.count("создана пустая таблица") == 4,
          f"--data-dir with XDG_DATA_HOME={xdg} makes {tables} and its tables: {made} {r.stdout!r}")
    before = {n: open(os.path.join(tables, n), "rb").read() for n in made}
    r = run([kelvarin, "--data-dir"], env)
    after = {n: open(os.path.join(tables, n), "rb").read() for n in made}
    check(r.stdout == "" and before == after, "a second --data-dir start makes and changes nothing")
# The per-user folder cannot be made (a file where a folder must be): said, status 1.
blocked_data = os.path.join(work, "data-is-a-file")
open(blocked_data, "w").close()
r = run([kelvarin, "--data-dir"], dict(base_env, XDG_DATA_HOME=blocked_data))
check(r.returncode == 1 and not r.stdout and r.stderr == f"kelvarin: Нет папки {blocked_data}/kelvarin/tables и "
      "создать её не удалось\n", f"--data-dir where the per-user folder cannot be made: {r.returncode} {r.stderr!r}")

# --autostart on|off.
config = os.path.join(work, "config")
env = dict(base_env, XDG_CONFIG_HOME=config)
entry = os.path.join(config, "autostart", "kelvarin.desktop")
spaced = os.path.join(work, "my tables")
steps = [  # arguments, exit status, standard output, the entry exists after
    (["--autostart", "on"], 0, f"Автозапуск включён: {entry} создан\n", True),
    (["--autostart=on", "--data-dir=" + spaced], 0, f"Автозапуск включён: {entry} заменён\n", True),
    (["--autostart", "off"], 0, f"Автозапуск выключен: {entry} удалён\n", False),
    (["--autostart", "off"], 0, f"Автозапуск и так выключен: {entry} нет\n", False),
]
execs = []
for args, status, out, exists in steps:
    r = run([kelvarin] + args, env)
    check(r.returncode == status and r.stdout == out and not r.stderr and os.path.exists(entry) == exists,
          f"kelvarin {' '.join(args)}: {r.returncode} {r.stdout!r} {r.stderr!r}")
    if exists:
        v = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True) \
            if shutil.which("desktop-file-validate") else None
        check(v is None or (v.returncode == 0 and not v.stdout.strip()),
              "autostart entry passes desktop-file-validate" + (": " + v.stdout if v else ""))
        keys = dict(l.split("=", 1) for l in open(entry, encoding="utf-8").read().splitlines() if "=" in l)
        check(keys.get("X-GNOME-Autostart-Delay", "0") != "0" and keys.get("X-KDE-autostart-after") == "panel"
              and keys.get("X-LXQt-Need-Tray") == "true", "autostart entry waits for the panel and its tray")
        check(stat.S_IMODE(os.stat(entry).st_mode) == 0o644, "autostart entry is 0644")
        check(keys.get("Icon") == "org.example.kelvarin", f"autostart entry's icon is the menu entry's: {keys.get('Icon')}")
        execs.append(keys.get("Exec"))
check(execs == [f"{kelvarin} --data-dir", f'{kelvarin} "--data-dir={spaced}"'],
      f"Exec lines start this program on the per-user or the named folder: {execs}")
# A path the entry cannot carry (its values are UTF-8): refused with a message, status 1, and
# no entry written -- a folder named in Latin-1, and the program under a name in no encoding.
odd_program = os.path.join(os.fsencode(work), b"kelvarin-\xff")
shutil.copy2(kelvarin, odd_program)
for args, what, shown in (
        ([os.fsencode(kelvarin), b"--autostart", b"on", b"--data-dir=" + os.fsencode(work) + b"/tabl\xe9s"],
         "путь к папке с таблицами", "tabl\\xE9s"),
        ([odd_program, b"--autostart=on"], "путь к программе", "kelvarin-\\xFF")):
    r = subprocess.run(args, capture_output=True, env=env, cwd=work, timeout=60)
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1 and not r.stdout and err.startswith("kelvarin: " + what) and shown in err
          and "не в кодировке UTF-8" in err and not os.path.exists(entry),
          f"--autostart on with a {what} not in UTF-8 is refused: {r.returncode} {err!r}")
blocked = dict(base_env, XDG_CONFIG_HOME=os.path.join(work, "home", "afile"))
open(blocked["XDG_CONFIG_HOME"], "w").close()
r = run([kelvarin, "--autostart", "on"], blocked)
check(r.returncode == 1 and r.stderr.startswith("kelvarin: не удалось записать ") and not r.stdout,
      f"an autostart entry that cannot be written: {r.returncode} {r.stderr!r}")

# The settings file: --shortcut and --clear-clipboard write it and exit; a bad value is refused
# with status 2 and the file stays as it was; a damaged file gives the defaults and one line on
# standard error at start (here the start then stops at the missing display).
config = os.path.join(work, "settings")
env = dict(base_env, XDG_CONFIG_HOME=config)
conf = os.path.join(config, "kelvarin", "kelvarin.conf")


def conf_text():
    return open(conf, encoding="utf-8", errors="replace").read() if os.path.exists(conf) else None


settings_steps = [  # arguments, exit status, standard output (part), standard error (part), in the file after
    (["--shortcut=ctrl+alt+j"], 0, "Ctrl+Alt+J", "", ["shortcut=Ctrl+Alt+J"]),
    (["--clear-clipboard=5"], 0, "через 5 с", "", ["shortcut=Ctrl+Alt+J", "clear-clipboard=5"]),
    (["--shortcut", "Meta+F12", "--clear-clipboard", "0"], 0, "остаётся", "",
     ["shortcut=Meta+F12", "clear-clipboard=0"]),
    (["--shortcut=none"], 0, "выключено", "", ["shortcut=none", "clear-clipboard=0"]),
]
bad_values = [  # each refused with status 2, the file unchanged
    (["--shortcut=K"], "нужна хотя бы одна из клавиш Ctrl, Alt или Meta"),
    (["--shortcut=Ctrl+Foo"], "не сочетание клавиш"),
    (["--shortcut=Ctrl+K, Ctrl+L"], "не сочетание клавиш"),
    (["--shortcut=Ctrl+Alt+Л"], "такую клавишу нельзя"),
    (["--clear-clipboard=-1"], "не число секунд"),
    (["--clear-clipboard=1.5"], "не число секунд"),
    (["--clear-clipboard=86401"], "не число секунд"),
    (["--clear-clipboard=5", "--shortcut=K"], "нужна хотя бы одна"),   # nothing of it written
]
for args, status, out, err, lines in settings_steps:
    r = run([kelvarin] + args, env)
    text = conf_text() or ""
    check(r.returncode == status and out in r.stdout and not r.stderr and all(l in text.splitlines() for l in lines),
          f"kelvarin {' '.join(args)} writes {lines}: {r.returncode} {r.stdout!r} {r.stderr!r} {text!r}")
before = conf_text()
for args, err in bad_values:
    r = run([kelvarin] + args, env)
    check(r.returncode == 2 and err in r.stderr and r.stderr.count("\n") == 1 and not r.stdout
          and conf_text() == before, f"kelvarin {' '.join(args)} is refused, the file unchanged: "
          f"{r.returncode} {r.stderr!r}")
# Others' lines in the file stay; a file that cannot be parsed is not written over.
with open(conf, "a", encoding="utf-8") as f:
    f.write("\n[theirs]\nkept=yes\n")
r = run([kelvarin, "--clear-clipboard=7"], env)
check(r.returncode == 0 and "kept=yes" in conf_text() and "clear-clipboard=7" in conf_text(),
      "a write keeps what else the file holds")
for damaged in ("[General\nshortcut=Ctrl+Alt+J\n", "[General]\nshortcut=Ctrl+Nothing\nclear-clipboard=soon\n"):
    with open(conf, "w", encoding="utf-8") as f:
        f.write(damaged)
    r = run([kelvarin, "--data-dir", with_tables], env)
    complaint = [l for l in r.stderr.splitlines() if "файл настроек" in l]
    check(r.returncode == 1 and NODISPLAY in r.stderr and len(complaint) == 1 and conf in complaint[0]
          and "по умолчанию" in complaint[0] and conf_text() == damaged,
          f"a damaged settings file {damaged!r}: the defaults and one line: {r.stderr!r}")
with open(conf, "w", encoding="utf-8") as f:
    f.write("[General\nshortcut=Ctrl+Alt+J\n")
r = run([kelvarin, "--shortcut=Ctrl+Alt+H"], env)
check(r.returncode == 1 and "испорчен" in r.stderr and conf_text() == "[General\nshortcut=Ctrl+Alt+J\n",
      f"--shortcut over a file that cannot be parsed writes nothing: {r.returncode} {r.stderr!r}")
os.remove(conf)
r = run([kelvarin, "--data-dir", with_tables], env)
check(r.returncode == 1 and "файл настроек" not in r.stderr and not os.path.exists(conf),
      "without a settings file: no complaint, and nothing is made")

# ./run as a user without root and without sudo: the line to run, status 1, no build.
fakebin = os.path.join(work, "fakebin")
os.makedirs(fakebin)
for tool in ("bash", "dirname", "grep"):
    os.symlink(shutil.which(tool), os.path.join(fakebin, tool))
stubs = {"id": "echo 1000", "dpkg-query": "exit 1", "cmake": f"touch {work}/cmake-ran"}
for name, body in stubs.items():
    with open(os.path.join(fakebin, name), "w") as f:
        f.write(f"#!{shutil.which('bash')}\n{body}\n")
    os.chmod(os.path.join(fakebin, name), 0o755)
wanted = subprocess.run(["bash", "-c", f'. {source}/scripts/deps.sh; echo "${{BUILD_PACKAGES[*]}} ${{RUN_PACKAGES[*]}}"'],
                        capture_output=True, text=True).stdout.split()
wanted = list(dict.fromkeys(wanted))   # each package once
r = subprocess.run([os.path.join(source, "run")], capture_output=True, text=True, timeout=60,
                   env=dict(base_env, PATH=fakebin))
lines = r.stdout.splitlines()
check(r.returncode == 1 and lines[-1:] == ["apt-get install -y " + " ".join(wanted)]
      and not os.path.exists(os.path.join(work, "cmake-ran")),
      f"./run without root or sudo prints the apt-get line and stops: {r.returncode} {r.stdout!r} {r.stderr!r}")
check(not any(p in wanted for p in ("libgtest-dev", "libgmock-dev", "libbenchmark-dev")),
      "./run needs neither GoogleTest nor Google Benchmark")

if failures:
    print(f"{len(failures)} check(s) failed; files in {work}")
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
