#!/usr/bin/env bash
# Every C++ file of the project as clang-format (.clang-format) would write it; the files it
# would change are named, with the first lines it would change.
set -euo pipefail
src=$1
command -v clang-format >/dev/null || { echo "SKIP: clang-format is not installed"; exit 77; }
. "$src/tests/style/sources.sh"
cd "$src"
mapfile -t files < <(cpp_sources "$src")
[ "${#files[@]}" -gt 0 ] || { echo "no C++ files found under $src"; exit 1; }
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "Not formatted as .clang-format says: run clang-format -i on the files above."
    exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
