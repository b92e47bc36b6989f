#!/usr/bin/env bash
# Fault injection: each system call of a save made to fail in turn. The save reports
# "Cannot create file", leaves no temporary file, and (for every step before the rename)
# keeps the old content. When only the folder's fsync fails the new content is already in
# place: the save says so, and that its durability is not confirmed.
set -u
helper=$1
shim=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
f=$work/clip.cds
for fault in write fsync fchmod rename fsyncdir; do
    rm -f "$f"
    "$helper" write "$f" 1 || fail "$fault: first save"
    err=$(KEL_FAIL=$fault LD_PRELOAD=$shim "$helper" write "$f" 2 2>&1) && fail "$fault: reported success"
    want_err="Cannot create file $f"
    [ "$fault" = fsyncdir ] && want_err="Файл $f сохранён, но система не подтвердила, что изменение останется на диске (ошибка синхронизации папки); при сбое питания в нём может оказаться прежняя версия"
    [ "$err" = "$want_err" ] || fail "$fault: message was: $err"
    want=1
    [ "$fault" = fsyncdir ] && want=2
    [ "$("$helper" version "$f")" = "$want" ] || fail "$fault: file holds $("$helper" version "$f" 2>&1)"
    [ -z "$(ls -A "$work" | grep -v -x clip.cds)" ] || fail "$fault: left behind: $(ls -A "$work")"
    echo "ok: $fault"
done
# A save whose folder fsync failed wrote the file all the same: the table counts it as its
# own, and its next save keeps no "other version" of it.
rm -f "$f"
"$helper" write "$f" 1 || fail "resave: first save"
KEL_FAIL=fsyncdir LD_PRELOAD=$shim "$helper" resave "$f" 2>/dev/null || fail "resave failed"
[ -z "$(ls -A "$work" | grep -v -x clip.cds)" ] || fail "resave: left behind: $(ls -A "$work")"
[ "$("$helper" version "$f")" = 1 ] || fail "resave: file holds $("$helper" version "$f" 2>&1)"
echo "ok: a save with an unconfirmed folder fsync is still the table's own version"
echo "OK: every failing step reports, cleans up and keeps the old file"
