# The project's own C++ files below $1, one per line: what git tracks in a checkout, else
# every .cpp and .h outside the build folders (a copy of the sources without git).
cpp_sources() {
    local src=$1
    if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$src" ls-files -- '*.cpp' '*.h'
    else
        (cd "$src" && find . \( -path './build*' -o -path './debian' -o -path './.git' \) -prune \
             -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||')
    fi
}
