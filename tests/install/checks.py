"""What the install, package and command-line scripts share: a check that records its
failure and goes on, the skip when a tool is missing, and the ending that sets the status."""
import re
import shutil
import subprocess
import sys

SKIP = 77
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def require_tools(*tools):
    for tool in tools:
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIP)


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")


def check_hardening(exe, name):
    """Hardening as dpkg-buildflags gives it: relro with immediate binding, the stack
    protector, and fortified calls."""
    def readelf(*args):
        return subprocess.run(["readelf", *args, exe], capture_output=True, text=True).stdout
    dynamic, segments, symbols = readelf("-d"), readelf("-lW"), readelf("--dyn-syms", "-W")
    check("GNU_RELRO" in segments and re.search(r"\bBIND_NOW\b|FLAGS_1\).*\bNOW\b", dynamic) is not None,
          f"{name}: relro and bind now")
    check("__stack_chk_fail" in symbols, f"{name}: stack protector")
    check(re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")) is not None,
          f"{name}: fortified functions")


APP_ID = "org.example.kelvarin"


def keyring_module(libdir="lib"):
    """The keyring's code, loaded by the program when it first asks the keyring."""
    return f"{libdir}/kelvarin/kelvarin-keyring.so"


def keyring_loads(kelvarin, env, scratch):
    """Runs `kelvarin --data-dir` without a display on a session bus that starts no service:
    the empty tables are made first, the passwords one sealed, which asks the keyring.
    Returns (standard error, the files of the per-user folder afterwards)."""
    import os
    import subprocess
    config = os.path.join(scratch, "bus.conf")
    with open(config, "w") as f:
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
                '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd"><busconfig>'
                '<type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy>'
                '</busconfig>')
    out = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork", "--print-address=1",
                          "--print-pid=1"], capture_output=True, text=True, check=True).stdout.split()
    data = os.path.join(scratch, "data")
    run = os.path.join(scratch, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    e = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    e.update(DBUS_SESSION_BUS_ADDRESS=out[0], XDG_DATA_HOME=data, XDG_RUNTIME_DIR=run,
             HOME=scratch)
    try:
        r = subprocess.run([kelvarin, "--data-dir"], capture_output=True, text=True, env=e,
                           timeout=60)
    finally:
        os.kill(int(out[1]), 15)
    made = sorted(os.path.relpath(os.path.join(d, f), data)
                  for d, _, files in os.walk(data) for f in files)
    return r.stderr, made
ICON_SIZES = [16, 22, 24, 32, 48, 64, 96, 128, 256]


def installed_files(man_suffix="", libdir="lib"):
    """What installing puts under the prefix (relative paths); a package compresses the
    manual pages (man_suffix ".gz") and has the multiarch library folder (libdir)."""
    return {
        "bin/kelvarin", "bin/kelvarin-tables", keyring_module(libdir),
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        "share/man/man1/kelvarin.1" + man_suffix, "share/man/man1/kelvarin-tables.1" + man_suffix,
        "share/bash-completion/completions/kelvarin", "share/bash-completion/completions/kelvarin-tables",
        f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    } | {f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES}
