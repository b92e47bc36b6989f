"""What the install, package and command-line scripts share: a check that records its
failure and goes on, the skip when a tool is missing, and the ending that sets the status."""
import shutil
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


APP_ID = "org.example.kelvarin"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 96, 128, 256]


def installed_files(man_suffix=""):
    """What installing puts under the prefix (relative paths); a package compresses the
    manual pages (man_suffix ".gz")."""
    return {
        "bin/kelvarin", "bin/kelvarin-tables",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        "share/man/man1/kelvarin.1" + man_suffix, "share/man/man1/kelvarin-tables.1" + man_suffix,
        "share/bash-completion/completions/kelvarin", "share/bash-completion/completions/kelvarin-tables",
        f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    } | {f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES}
