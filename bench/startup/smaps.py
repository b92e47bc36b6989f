#!/usr/bin/env python3
"""Where a running program's resident memory goes, from /proc/PID/smaps.

usage: smaps.py PID [PID ...]        one column per process, side by side
       smaps.py --maps PID [PID ...] every mapping of 64 KiB or more, largest first

Each mapping's resident set (Rss) is put into one group: the program's own code, the Qt
libraries, fonts and text shaping, the GLib/GIO stack with libsecret, image and icon
plugins, ... and the anonymous memory (heap, the rest). startup.py prints the same table
for the programs it starts, once start-up is over.
"""
import os
import re
import sys

# First match wins: (group, pattern on the mapping's path or name).
GROUPS = [
    ("program (kelvarin, its modules)", r"/kelvarin[^/]*$|/libkelvarin[^/]*\.so|/bare_tray$"),
    ("Qt Core", r"/libQt6Core\.so"),
    ("Qt Gui", r"/libQt6Gui\.so"),
    ("Qt Widgets", r"/libQt6Widgets\.so"),
    ("Qt DBus + libdbus", r"/libQt6DBus\.so|/libdbus-1\.so"),
    ("Qt xcb platform + xcb/X11 libs", r"/libQt6XcbQpa\.so|/plugins/platforms/|/libxcb|/libX|/libxkbcommon|/libSM\.|/libICE\."),
    ("Qt other plugins (themes, input)", r"/plugins/(platformthemes|platforminputcontexts)/"),
    ("image and icon plugins, Qt Svg", r"/plugins/(imageformats|iconengines)/|/libQt6Svg\.so|/libjpeg|/libgif|/libtiff|/libwebp"),
    ("fonts, fontconfig, text shaping", r"\.(ttf|otf|pfb|pcf(\.gz)?)$|/fontconfig/|/libfontconfig|/libfreetype|/libharfbuzz|/libgraphite2|/libexpat|/libbrotli|/libpng16"),
    ("GLib core", r"/libglib-2\.0\.so|/libpcre2-8\.so"),
    ("GIO, GObject, libsecret and what they pull in", r"/libgio-2\.0|/libgobject-2\.0|/libgmodule-2\.0|/libsecret-1|/libmount|/libblkid|/libselinux|/libffi|/libgcrypt|/libgpg-error"),
    ("libsodium", r"/libsodium"),
    ("ICU", r"/libicu"),
    ("C and C++ runtime", r"/libc\.so|/libstdc\+\+|/libm\.so|/libgcc_s|/ld-linux|/libgomp"),
    ("compression (zlib, zstd, lzma, lz4)", r"/libz\.so|/libzstd|/liblzma|/liblz4"),
    ("GL dispatch (libglvnd)", r"/libGL|/libEGL|/libOpenGL"),
    ("translations", r"\.qm$"),
    ("locale files", r"/locale/"),
    ("heap", r"^\[heap\]$"),
    ("stack", r"^\[stack\]$"),
    ("anonymous (Qt's pools, thread stacks, mmap'd buffers)", r"^$"),
]
_compiled = [(name, re.compile(p)) for name, p in GROUPS]


def mappings(pid):
    """[(path or name, rss KiB)] for every mapping of the process."""
    out = []
    name, rss = None, 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 5)
            if len(first) >= 5 and "-" in first[0] and not first[0].endswith(":"):
                if name is not None:
                    out.append((name, rss))
                name = first[5].strip() if len(first) > 5 else ""
                rss = 0
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
    if name is not None:
        out.append((name, rss))
    return out


def group_of(path):
    for name, pattern in _compiled:
        if pattern.search(path):
            return name
    return "other libraries and files"


def breakdown(pid):
    """{group: rss KiB}, plus "total"."""
    groups = {}
    for path, rss in mappings(pid):
        g = group_of(path)
        groups[g] = groups.get(g, 0) + rss
    groups["total"] = sum(v for k, v in groups.items())
    return groups


def table(columns):
    """columns: [(title, breakdown)]. Rows in the order of GROUPS, then the rest, total."""
    names = [n for n, _ in GROUPS] + ["other libraries and files"]
    rows = [n for n in names if any(b.get(n, 0) for _, b in columns)] + ["total"]
    width = max(len(n) for n in rows)
    lines = ["KiB".ljust(width) + "".join(f"{t:>16}" for t, _ in columns)]
    for n in rows:
        lines.append(n.ljust(width) + "".join(f"{b.get(n, 0):>16}" for _, b in columns))
    return "\n".join(lines)


def main(argv):
    if len(argv) > 1 and argv[0] == "--maps":
        for pid in argv[1:]:
            print(f"== {pid}")
            merged = {}
            for path, rss in mappings(pid):
                merged[path or "[anonymous]"] = merged.get(path or "[anonymous]", 0) + rss
            for path, rss in sorted(merged.items(), key=lambda kv: -kv[1]):
                if rss >= 64:
                    print(f"{rss:>8} {path}")
        return 0
    if not argv:
        print(__doc__)
        return 2
    cols = []
    for pid in argv:
        try:
            comm = open(f"/proc/{pid}/comm").read().strip()
        except OSError:
            comm = "?"
        cols.append((f"{comm}[{pid}]", breakdown(pid)))
    print(table(cols))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
