#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer (ASan + UBSan) and runs it for a bounded time
# over a copy of its corpus. Skipped (77) where clang or libFuzzer is missing.
# Usage: libfuzzer.sh SOURCE_DIR WORK_DIR [SECONDS] [TARGET] [CORPUS]
#   TARGET: TableFormatFuzz (default), TableFileFuzz or TableOpsFuzz (tests/fuzz/TARGET.cpp)
#   CORPUS: the corpus folder under tests/fuzz (default: corpus)
set -u
src=$1
work=$2
seconds=${3:-60}
target=${4:-TableFormatFuzz}
corpus=${5:-corpus}
clang=$(command -v clang++ || true)
if [ -z "$clang" ]; then
    echo "SKIP: clang++ is not installed, libFuzzer run left out (the corpus replay still runs)"
    exit 77
fi
mkdir -p "$work"
# PlainSodiumHeap.cpp puts libsodium's guarded heap on the sanitizer's own (the corpus
# replays keep the real one).
engine=("$src/tables/engine/TableFormat.cpp" "$src/tables/engine/KeyHash.cpp"
        "$src/tables/engine/TextBytes.cpp" "$src/tables/engine/Cp1251.cpp"
        "$src/platform/posix/DataProtection.cpp" "$src/platform/posix/DurableFile.cpp"
        "$src/tests/fuzz/PlainSodiumHeap.cpp")
if [ "$target" != TableFormatFuzz ]; then
    engine+=("$src/tables/engine/Table.cpp" "$src/tables/engine/CellStore.cpp" "$src/tables/engine/OrderIndex.cpp"
             "$src/tables/engine/TableFile.cpp" "$src/tables/engine/Schemas.cpp")
fi
binary="$work/fuzz-$target"
# The operations target saves and reloads tables at every input: its folder is served from
# memory (MemFs.cpp, built without libFuzzer's coverage so that the edges stay the engine's).
layer=()
if [ "$target" = TableOpsFuzz ]; then
    layer=("$work/MemFs.o")
    if ! "$clang" -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all \
            $(pkg-config --cflags libsodium) -c "$src/tests/fuzz/MemFs.cpp" -o "$work/MemFs.o" \
            2> "$work/build-MemFs.log"; then
        cat "$work/build-MemFs.log"; exit 1
    fi
fi
# The operations target's own model and checks go without coverage (harness-coverage.ignore).
ignore=()
[ "$target" = TableOpsFuzz ] && ignore=(-fsanitize-coverage-ignorelist="$src/tests/fuzz/harness-coverage.ignore")
if ! "$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        "${ignore[@]}" \
        -I"$src" -I"$src/tests/fuzz" "$src/tests/fuzz/$target.cpp" "${engine[@]}" "${layer[@]}" \
        $(pkg-config --cflags --libs libsodium libxxhash) -o "$binary" 2> "$work/build-$target.log"; then
    if grep -q -e 'fuzzer' -e 'libclang_rt' "$work/build-$target.log"; then
        echo "SKIP: this clang has no libFuzzer runtime"; cat "$work/build-$target.log"; exit 77
    fi
    cat "$work/build-$target.log"; exit 1
fi
run="$work/corpus-$target"
rm -rf "$run" && mkdir -p "$run"
cp "$src/tests/fuzz/$corpus/"* "$run/"
# The folder in memory answers as the real one: every corpus input, run both ways, makes the
# same file calls with the same answers and leaves the same files.
if [ "$target" = TableOpsFuzz ]; then
    KEL_MEMFS_COMPARE="$run" "$binary" || { echo "FAIL: the folder in memory differs from the real one"; exit 1; }
fi
# -rss_limit_mb: a hostile count that made us allocate would show up here.
exec "$binary" "$run" -max_total_time="$seconds" -rss_limit_mb=512 \
     -malloc_limit_mb=256 -print_final_stats=1
