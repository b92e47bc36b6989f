#!/usr/bin/env bash
# Builds the parser's fuzz target with clang's libFuzzer (ASan + UBSan) and runs it for a
# bounded time over a copy of the corpus. Skipped (77) where clang or libFuzzer is missing.
# Usage: libfuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
set -u
src=$1
work=$2
seconds=${3:-60}
clang=$(command -v clang++ || true)
if [ -z "$clang" ]; then
    echo "SKIP: clang++ is not installed, libFuzzer run left out (the corpus replay still runs)"
    exit 77
fi
mkdir -p "$work"
if ! "$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$src" "$src/tests/fuzz/TableFormatFuzz.cpp" "$src/tables/TableFormat.cpp" \
        "$src/platform/DataProtection.cpp" $(pkg-config --cflags --libs libsodium) \
        -o "$work/fuzz-table-format" 2> "$work/build.log"; then
    if grep -q -e 'fuzzer' -e 'libclang_rt' "$work/build.log"; then
        echo "SKIP: this clang has no libFuzzer runtime"; cat "$work/build.log"; exit 77
    fi
    cat "$work/build.log"; exit 1
fi
rm -rf "$work/corpus" && mkdir -p "$work/corpus"
cp "$src/tests/fuzz/corpus/"* "$work/corpus/"
# -rss_limit_mb: a hostile count that made us allocate would show up here.
exec "$work/fuzz-table-format" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=512 \
     -malloc_limit_mb=256 -print_final_stats=1
