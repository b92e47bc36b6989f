#!/usr/bin/env python3
"""Bash completion of kelvarin and kelvarin-tables, as bash-completion runs it: the line is cut
into words the way readline does (at blanks and at "="), the completion function is called
and the words it offers are compared with a table of cases, in a folder with a subfolder, a
table file and a CSV file.

usage: completion.py COMPLETION_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

completions = os.path.abspath(sys.argv[1])
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
if not os.path.exists(BASH_COMPLETION):
    print(f"SKIP: {BASH_COMPLETION} is missing (bash-completion)")
    sys.exit(77)

KELVARIN_OPTIONS = ["--autostart", "--clear-clipboard", "--data-dir", "--data-dir=", "--find", "--help",
                    "--shortcut", "--version"]
TABLES_COMMANDS = ["export", "import", "info", "init", "key"]

# The line up to the cursor, and the words offered.
cases = [
    ("kelvarin ", KELVARIN_OPTIONS),
    ("kelvarin --", KELVARIN_OPTIONS),
    ("kelvarin --au", ["--autostart"]),
    ("kelvarin --autostart ", ["off", "on"]),
    ("kelvarin --autostart=o", ["off", "on"]),
    ("kelvarin --autostart on --v", ["--version"]),
    ("kelvarin --data-dir=", ["tables"]),                 # folders only
    ("kelvarin --data-dir=ta", ["tables"]),
    ("kelvarin --data-dir ", KELVARIN_OPTIONS),            # its folder goes after "="
    ("kelvarin --help ", KELVARIN_OPTIONS),
    ("kelvarin --help=", []),
    ("kelvarin --sh", ["--shortcut"]),
    ("kelvarin --shortcut=", ["Ctrl+Alt+K", "none"]),
    ("kelvarin --clear-clipboard ", ["0", "30"]),
    ("kelvarin-tables ", TABLES_COMMANDS + ["--help", "--version"]),
    ("kelvarin-tables i", ["import", "info", "init"]),
    ("kelvarin-tables init ", ["tables"]),
    ("kelvarin-tables init --force ", ["tables"]),
    ("kelvarin-tables init -", ["--force"]),
    ("kelvarin-tables init tables ", []),
    ("kelvarin-tables info ", ["clip.cds", "tables"]),     # tables and folders
    ("kelvarin-tables export c", ["clip.cds"]),
    ("kelvarin-tables import ", ["clip.cds", "tables"]),
    ("kelvarin-tables import clip.cds ", ["clip.cds", "notes.csv", "tables"]),
    ("kelvarin-tables import --force clip.cds n", ["notes.csv"]),
    ("kelvarin-tables import clip.cds notes.csv ", []),
    ("kelvarin-tables info -", []),
    ("kelvarin-tables key ", ["export", "import", "retire-file", "status"]),
    ("kelvarin-tables key e", ["export"]),
    ("kelvarin-tables key export ", ["clip.cds", "notes.csv", "tables"]),
    ("kelvarin-tables key status ", []),
    ("kelvarin-tables init --h", []),                       # --help only on its own
]

# Calls the completion function with COMP_* set as bash sets them, prints one word a line.
DRIVER = r'''
. "$1"
. "$2/kelvarin"
. "$2/kelvarin-tables"
shift 2
COMP_LINE=$1 COMP_POINT=${#1} COMP_CWORD=$2
shift 2
COMP_WORDS=("$@")
registered=$(complete -p "${COMP_WORDS[0]}") || exit 3
function=${registered#*-F }
function=${function%% *}
COMPREPLY=()
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
'''


def words_of(line):
    """Readline's words: cut at blanks and around "=" (both in COMP_WORDBREAKS); a line that
    ends in a blank starts an empty word."""
    words = []
    for token in line.split():
        parts = token.split("=")
        for i, part in enumerate(parts):
            if i:
                words.append("=")
            if part:
                words.append(part)
    if line.endswith(" "):
        words.append("")
    return words


work = tempfile.mkdtemp(prefix="kelvarin-completion-")
try:
    os.makedirs(os.path.join(work, "tables"))
    for name in ("clip.cds", "notes.csv"):
        open(os.path.join(work, name), "w").close()
    for line, offered in cases:
        words = words_of(line)
        r = subprocess.run(["bash", "-c", DRIVER, "driver", BASH_COMPLETION, completions, line,
                            str(len(words) - 1)] + words,
                           capture_output=True, text=True, cwd=work, timeout=30)
        got = sorted(set(w.rstrip("/") for w in r.stdout.split("\n") if w))
        check(r.returncode == 0 and got == sorted(offered),
              f"{line!r} offers {sorted(offered)}" + ("" if got == sorted(offered) else f", got {got} {r.stderr!r}"))
finally:
    shutil.rmtree(work, ignore_errors=True)

finish()
