#!/usr/bin/env bash
# A table file held (flock) by another program can be neither loaded nor saved, and the
# failed save leaves it untouched; once released, both work.
set -u
helper=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
f=$work/clip2.cds
"$helper" write "$f" 1 || fail "first save"
before=$(sha256sum < "$f")
# flock(1) holds the lock for as long as the command it runs.
err=$(flock -x "$f" "$helper" version "$f" 2>&1) && fail "loaded a locked file"
[ "$err" = "Cannot open file $f" ] || fail "load: $err"
err=$(flock -x "$f" "$helper" write "$f" 2 2>&1) && fail "saved over a locked file"
[ "$err" = "Cannot create file $f" ] || fail "save: $err"
[ "$(sha256sum < "$f")" = "$before" ] || fail "content changed"
[ -z "$(ls -A "$work" | grep -v -x clip2.cds)" ] || fail "temp left"
"$helper" write "$f" 2 || fail "save after release"
[ "$("$helper" version "$f")" = 2 ] || fail "load after release"
echo "OK: a locked file fails load and save and stays as it was"
