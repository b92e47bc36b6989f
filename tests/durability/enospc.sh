#!/usr/bin/env bash
# A save that runs out of space on a real (tmpfs) file system keeps the old file and leaves
# no temporary file. Needs a private mount namespace; skipped (77) where that is refused.
set -u
helper=$1
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: a private mount namespace (unshare -m) is refused here"
    exit 77
fi
exec unshare -m bash -s "$helper" <<'INNER'
set -u
helper=$1
mnt=$(mktemp -d)
if ! mount -t tmpfs -o size=512k tmpfs "$mnt" 2>/dev/null; then
    echo "SKIP: mounting a tmpfs is refused here"
    exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }
f=$mnt/clip.cds
"$helper" write "$f" 1 10 || fail "first save"
before=$(sha256sum < "$f")
# Fill the file system, then give back a little: less than the next save needs.
dd if=/dev/zero of="$mnt/filler" bs=4k 2>/dev/null
truncate -s -16k "$mnt/filler"
err=$("$helper" write "$f" 2 2000 2>&1) && fail "a save with no space reported success"
[ "$err" = "Cannot create file $f" ] || fail "message was: $err"
[ "$(sha256sum < "$f")" = "$before" ] || fail "old content changed"
[ "$("$helper" version "$f")" = 1 ] || fail "old content does not load"
left=$(ls -A "$mnt" | grep -v -x -e clip.cds -e filler)
[ -z "$left" ] || fail "left behind: $left"
rm "$mnt/filler"
"$helper" write "$f" 3 2000 || fail "save after freeing space"
[ "$("$helper" version "$f")" = 3 ] || fail "new content"
echo "OK: ENOSPC keeps the old file and leaves nothing behind"
INNER
