#!/usr/bin/env python3
"""The guard rule in the sources: every connection to our code is made with connectGuarded and
every deferred call with kel::later (widgets/Guard.h), so no handler of ours runs outside the
guard. A plain QObject::connect or QTimer::singleShot is only for Qt's own slots (a timer
ending a wait loop, say). GuardTest sees the connections of the windows as they run; this sees
every file, and what a test run never reaches.

usage: guard_rule.py SOURCE_DIR"""
import os
import re
import sys

root = sys.argv[1]
FOLDERS = ("app", "find", "info", "platform", "tables", "tools", "widgets")
GUARD = {os.path.join("widgets", "Guard.h"), os.path.join("widgets", "Guard.cpp")}
# connect( alone or as QObject::connect(, and QTimer::singleShot(; not a member's
# (bus.connect(...) is D-Bus's, whose slots run their bodies guarded).
CALL = re.compile(r"(?<![\w:.>])(?:QObject::)?connect\s*\(|\bQTimer::singleShot\s*\(")
QT_SLOT = re.compile(r"&Q[A-Za-z]+::\w+")

found = []
for folder in FOLDERS:
    for dirpath, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), root)
            if rel in GUARD:
                continue
            text = open(os.path.join(root, rel), encoding="utf-8").read()
            for m in CALL.finditer(text):
                depth, i = 1, m.end()
                while i < len(text) and depth:
                    depth += {"(": 1, ")": -1}.get(text[i], 0)
                    i += 1
                last = text[m.end():i - 1].rsplit(",", 1)[-1].strip()
                if QT_SLOT.fullmatch(last):
                    continue  # Qt's own slot: nothing of ours runs
                line = text.count("\n", 0, m.start()) + 1
                found.append(f"{rel}:{line}: {text[m.start():i].splitlines()[0].strip()}")
if found:
    print("Past the guard (use kel::connectGuarded or kel::later, widgets/Guard.h):")
    print("\n".join(found))
    sys.exit(1)
print("every connection and deferred call of ours goes through the guard")
