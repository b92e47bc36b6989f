#!/usr/bin/env bash
# Permission cases as an unprivileged user (nobody): a read-only file, an unwritable folder,
# an unreadable file. Needs root to drop to nobody; skipped (77) otherwise.
set -u
helper=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "SKIP: needs root and setpriv to run as nobody"
    exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$helper" "$work/helper"          # the build folder may be closed to nobody
asNobody() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" "$work/helper" "$@"; }

# A folder nobody may write, with a file of its own: read-only by its mode bits.
mkdir "$work/ro" && chown 65534:65534 "$work/ro"
asNobody write "$work/ro/clip3.cds" 1 || fail "nobody cannot save in its own folder"
chmod 0444 "$work/ro/clip3.cds"
before=$(sha256sum < "$work/ro/clip3.cds")
err=$(asNobody write "$work/ro/clip3.cds" 2 2>&1) && fail "read-only file was replaced"
[ "$err" = "Cannot create file $work/ro/clip3.cds" ] || fail "read-only: $err"
[ "$(sha256sum < "$work/ro/clip3.cds")" = "$before" ] || fail "read-only: content changed"
[ -z "$(ls -A "$work/ro" | grep -v -x clip3.cds)" ] || fail "read-only: temp left"

# The file is writable, its folder is not: no temp file can be made, nothing changes.
mkdir "$work/closed"
"$work/helper" write "$work/closed/clip.cds" 1 || fail "root save"
chown 65534:65534 "$work/closed/clip.cds"
chmod 0755 "$work/closed"
before=$(sha256sum < "$work/closed/clip.cds")
err=$(asNobody write "$work/closed/clip.cds" 2 2>&1) && fail "saved through an unwritable folder"
[ "$err" = "Cannot create file $work/closed/clip.cds" ] || fail "unwritable folder: $err"
[ "$(sha256sum < "$work/closed/clip.cds")" = "$before" ] || fail "unwritable folder: content changed"
[ "$(asNobody version "$work/closed/clip.cds")" = 1 ] || fail "unwritable folder: file unreadable"
[ -z "$(ls -A "$work/closed" | grep -v -x clip.cds)" ] || fail "unwritable folder: temp left"

# A file nobody may read.
chmod 0600 "$work/closed/clip.cds" && chown 0:0 "$work/closed/clip.cds"
err=$(asNobody version "$work/closed/clip.cds" 2>&1) && fail "read a file closed to us"
[ "$err" = "Cannot open file $work/closed/clip.cds" ] || fail "unreadable: $err"
echo "OK: read-only file, unwritable folder and unreadable file as nobody"
