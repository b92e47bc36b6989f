#!/usr/bin/env bash
# Another writer's rename at every step of a save: right after the temporary file is made
# (after any check of the target), after it is written, after its fsync, and just before the
# swap. The fault shim performs the rename at that step, so nothing depends on timing. Saved
# by a table's post (the program's path) and by `kelvarin-tables import`, with the atomic
# exchange and with a file system that refuses it (the check right before rename()).
# Every time: the table holds our version, theirs is kept as the one .conflict file, and the
# save says so exactly once.
set -u
helper=$1
shim=$2
tool=$3
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
count=0
for exchange in 1 0; do
    for driver in post import; do
        for step in temp written synced swap; do
            case=$driver/$step/$([ $exchange = 1 ] && echo exchange || echo recheck)
            dir=$work/t && rm -rf "$dir" && mkdir -p "$dir"
            f=$dir/clip.cds
            "$helper" write "$f" 1 || fail "$case: first save"
            "$helper" write "$dir/theirs.cds" 7 || fail "$case: their version"
            noexchange=$([ $exchange = 1 ] && echo 0 || echo 1)
            if [ $driver = post ]; then
                out=$(KEL_NO_EXCHANGE=$noexchange KEL_RACE=$step KEL_RACE_FROM=$dir/theirs.cds \
                      KEL_RACE_TARGET=$f LD_PRELOAD=$shim "$helper" post "$f" v1-edited 2>&1) ||
                    fail "$case: the post failed: $out"
                told=$(printf '%s\n' "$out" | grep -c '^kept ')
                name=$(printf '%s\n' "$out" | sed -n 's/^kept //p')
            else
                printf 'K,V\nk999999,v1-new\n' > "$dir/new.csv"
                out=$(KEL_NO_EXCHANGE=$noexchange KEL_RACE=$step KEL_RACE_FROM=$dir/theirs.cds \
                      KEL_RACE_TARGET=$f LD_PRELOAD=$shim "$tool" import "$f" "$dir/new.csv" 2>&1) ||
                    fail "$case: the import failed: $out"
                printf '%s\n' "$out" | grep -qx 'Добавлено записей: 1' || fail "$case: said: $out"
                told=$(printf '%s\n' "$out" | grep -c 'записанная другой программой, сохранена как')
                name=$(printf '%s\n' "$out" | sed -n 's/.*сохранена как //p')
            fi
            [ ! -e "$dir/theirs.cds" ] || fail "$case: the other writer's rename did not happen"
            [ "$("$helper" version "$f")" = 1 ] || fail "$case: the table holds $("$helper" version "$f" 2>&1)"
            kept=$(cd "$dir" && ls -A | grep '\.conflict$')
            [ "$(printf '%s\n' "$kept" | grep -c .)" = 1 ] || fail "$case: kept copies: [$kept] (said: $out)"
            [ "$("$helper" version "$dir/$kept")" = 7 ] || fail "$case: the kept copy holds $("$helper" version "$dir/$kept" 2>&1)"
            [ "$told" = 1 ] && [ "$name" = "$dir/$kept" ] || fail "$case: told $told time(s): $out"
            left=$(cd "$dir" && ls -A | grep -v -x -e clip.cds -e "$kept" -e new.csv -e .kelvarin.lock)
            [ -z "$left" ] || fail "$case: left behind: $left"
            count=$((count + 1))
            echo "ok: $case"
        done
    done
done
echo "OK: $count races, both versions kept every time, told once"
