#!/usr/bin/env python3
"""The Debian package as a distribution builds it: `dpkg-buildpackage -b` (dh with its cmake
support) in a copy of the sources, lintian --pedantic on the result, its files, fields and the
hardening of its programs, then unpacked into a scratch root (dpkg -x) and run from there.

usage: package.py SOURCE_DIR
The build is a build of its own, from scratch, of the programs alone (no tests).
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from checks import check, check_hardening, finish, installed_files, keyring_loads, keyring_module, require_tools

source = os.path.abspath(sys.argv[1])
require_tools("dpkg-buildpackage", "dh", "lintian", "readelf", "dpkg-architecture", "dbus-daemon")
libdir = "lib/" + subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                                 text=True).stdout.strip()

work = tempfile.mkdtemp(prefix="kelvarin-deb-")
try:
    # The sources as a packager gets them: no build folder, no version control.
    tree = os.path.join(work, "kelvarin-1.0")
    shutil.copytree(source, tree, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build*", "obj-*", "__pycache__", "shots"))
    # What the package build needs, ./test installs (scripts/deps.sh); a missing one stops the
    # build before anything is built.
    listed = subprocess.run(["bash", "-c", f'. {source}/scripts/deps.sh; echo "${{BUILD_PACKAGES[*]}} ${{TEST_PACKAGES[*]}}"'],
                            capture_output=True, text=True).stdout.split()
    if not check(os.path.exists(os.path.join(tree, "debian/control")), "the sources hold debian/"):
        sys.exit(1)
    control = open(os.path.join(tree, "debian/control")).read()
    build_depends = re.search(r"^Build-Depends:(.*?)^\S", control, re.S | re.M).group(1)
    unlisted = [d.strip() for d in build_depends.split(",") if d.strip() and not d.strip().startswith("debhelper-compat")
                and not any(alt.split()[0] in listed for alt in d.split("|"))]
    check(not unlisted, f"scripts/deps.sh installs every build dependency of the package: missing {unlisted}")
    r = subprocess.run(["dpkg-checkbuilddeps"], capture_output=True, text=True, cwd=tree)
    if not check(r.returncode == 0, "the build dependencies are installed: " + r.stderr.strip()):
        sys.exit(1)
    jobs = min(len(os.sched_getaffinity(0)), 6)   # the cores this run may use, 6 at most
    r = subprocess.run(["dpkg-buildpackage", "-b", "-us", "-uc"], capture_output=True, text=True, cwd=tree,
                       env=dict(os.environ, DEB_BUILD_OPTIONS=f"parallel={jobs} nocheck"))
    debs = glob.glob(os.path.join(work, "kelvarin_*.deb"))
    if not check(r.returncode == 0 and len(debs) == 1, "dpkg-buildpackage -b makes the package"):
        print(r.stdout[-4000:], r.stderr[-4000:])
        sys.exit(1)
    deb = debs[0]
    print("package:", os.path.basename(deb))

    # lintian, pedantic and informational tags too: no error, no warning; nothing about
    # hardening among the informational ones either.
    r = subprocess.run(["lintian", "--pedantic", "--display-info", "--tag-display-limit", "0", deb],
                       capture_output=True, text=True)
    tags = [line for line in r.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    print("lintian:", *(tags or ["(no tags)"]), sep="\n  ")
    check(r.returncode == 0 and not [t for t in tags if t[0] in "EW"], "lintian --pedantic: no error or warning")
    check(not [t for t in tags if "hardening" in t], "lintian: no hardening tag")

    fields = {f: subprocess.run(["dpkg-deb", "-f", deb, f], capture_output=True, text=True).stdout.strip()
              for f in ("Package", "Version", "Depends", "Recommends")}
    check(fields["Package"] == "kelvarin" and fields["Version"] == "1.0", f"package {fields}")
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    # What the programs and the keyring module link, as dpkg-shlibdeps finds it, and Qt's own
    # texts in Russian.
    for lib in ("libqt6widgets6", "libsodium23", "libxxhash0", "libx11-6", "libsecret-1-0", "libc6",
                "qt6-translations-l10n"):
        check(lib in depends, f"Depends names {lib}")
    # The single-copy socket is a plain one: nothing of Qt's network module is linked.
    check("libqt6network6" not in depends, f"Depends does not name libqt6network6: {depends}")

    root = os.path.join(work, "root")
    r = subprocess.run(["dpkg", "-x", deb, root], capture_output=True, text=True)
    check(r.returncode == 0, "dpkg -x: " + r.stderr.strip())
    found = {os.path.relpath(os.path.join(d, f), root)
             for d, _, files in os.walk(root) for f in files}
    expected = {"usr/" + f for f in installed_files(".gz", libdir)} | {
        "usr/share/doc/kelvarin/copyright", "usr/share/doc/kelvarin/changelog.gz"}
    check(found == expected, "package files: missing " + str(sorted(expected - found))
          + ", unexpected " + str(sorted(found - expected)))
    copyright_text = open(os.path.join(root, "usr/share/doc/kelvarin/copyright")).read()
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
          and "\nLicense: GPL-3+\n" in copyright_text and "/usr/share/common-licenses/GPL-3" in copyright_text,
          "copyright: machine-readable, GPL-3+")

    for prog in ("bin/kelvarin", "bin/kelvarin-tables", keyring_module(libdir)):
        check_hardening(os.path.join(root, "usr", prog), prog)

    # The keyring's code is the module, loaded when the keyring is first asked.
    needed = subprocess.run(["readelf", "-d", os.path.join(root, "usr/bin/kelvarin")], capture_output=True,
                            text=True).stdout
    check(not any(lib in needed for lib in ("libsecret", "libgio", "libgobject")),
          "kelvarin links no libsecret, GIO or GObject")
    scratch = os.path.join(work, "keyring")
    os.makedirs(scratch)
    err, made = keyring_loads(os.path.join(root, "usr/bin/kelvarin"), os.environ, scratch)
    check("модуль связки ключей" not in err and "kelvarin/seal.key" in made,
          f"the unpacked kelvarin loads its keyring module: {made} {err.strip()}")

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
