#!/usr/bin/env python3
"""The Debian package as a packager builds it: `cpack -G DEB`, dependencies read from the
shared libraries, unpacked into a scratch root (dpkg -x), and the programs run from there.

usage: package.py BUILD_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish, require_tools

build = os.path.abspath(sys.argv[1])
require_tools("cpack", "dpkg-deb", "dpkg-shlibdeps")

work = tempfile.mkdtemp(prefix="kelvarin-deb-")
try:
    r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                        "-B", os.path.join(work, "out")], capture_output=True, text=True, cwd=build)
    debs = glob.glob(os.path.join(work, "out", "*.deb"))
    if not check(r.returncode == 0 and len(debs) == 1, "cpack -G DEB makes one package"):
        print(r.stdout, r.stderr)
        sys.exit(1)
    deb = debs[0]
    print("package:", os.path.basename(deb))

    fields = {f: subprocess.run(["dpkg-deb", "-f", deb, f], capture_output=True, text=True).stdout.strip()
              for f in ("Package", "Version", "Depends")}
    check(fields["Package"] == "kelvarin" and fields["Version"].startswith("1.0"), f"package {fields}")
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    # What the programs link, as dpkg-shlibdeps finds it; no list of ours.
    for lib in ("libqt6widgets6", "libsodium23", "libx11-6", "libc6"):
        check(lib in depends, f"Depends names {lib}")
    # The single-copy socket is a plain one: nothing of Qt's network module is linked.
    check("libqt6network6" not in depends, f"Depends does not name libqt6network6: {depends}")

    root = os.path.join(work, "root")
    r = subprocess.run(["dpkg", "-x", deb, root], capture_output=True, text=True)
    check(r.returncode == 0, "dpkg -x: " + r.stderr.strip())
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
    for path in ("./usr/bin/kelvarin", "./usr/bin/kelvarin-tables", "./usr/share/applications/org.example.kelvarin.desktop",
                 "./usr/share/metainfo/org.example.kelvarin.metainfo.xml",
                 "./usr/share/icons/hicolor/scalable/apps/org.example.kelvarin.svg", "./usr/share/man/man1/kelvarin.1"):
        check(path in listing, f"package holds {path}")

    noenv = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([os.path.join(root, "usr/bin/kelvarin"), "--version"], capture_output=True,
                       text=True, env=noenv, timeout=30)
    check(r.returncode == 0 and r.stdout == "kelvarin 1.0\n", f"installed kelvarin --version: {r.stdout!r} {r.stderr!r}")
    tables = os.path.join(work, "tables")
    noenv["XDG_DATA_HOME"] = os.path.join(work, "data")   # the sealing key of clip1.cds
    r = subprocess.run([os.path.join(root, "usr/bin/kelvarin-tables"), "init", tables],
                       capture_output=True, text=True, env=noenv, timeout=30)
    # Beside the tables, the folder's lock file that init took.
    made = sorted(os.listdir(tables)) if os.path.isdir(tables) else []
    check(r.returncode == 0 and made == [".kelvarin.lock", "clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"],
          f"installed kelvarin-tables init makes the four tables: {made} {r.stderr.strip()}")
finally:
    shutil.rmtree(work, ignore_errors=True)

finish()
