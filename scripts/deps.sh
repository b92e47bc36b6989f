# Installs the Debian packages a command needs when any is missing. Sourced by ./run and ./test.
# Usage: need_packages pkg...
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        [[ " ${missing[*]} " == *" $p "* ]] && continue
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Missing Debian packages, and neither root nor sudo to install them. As root, run:"
            echo "apt-get install -y ${missing[*]}"
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# What building the program needs (qt6-svg-dev: the icons are rendered from their drawing;
# libxxhash-dev: the plain table file's checksum).
BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libsodium-dev
                libxxhash-dev
                libx11-dev libsecret-1-dev qt6-svg-dev fonts-liberation2)
# What the program needs at run time on a desktop (the Qt X11 plugin comes with libqt6gui6),
# and Qt's own texts in Russian.
RUN_PACKAGES=(qt6-qpa-plugins fonts-liberation2 qt6-translations-l10n)
# What the tests need besides the build: a virtual X server, an XEmbed tray, input and
# clipboard tools, keyboard layouts, a session bus, and ImageMagick to read screenshots;
# GoogleTest and Google Benchmark; the validators of the installed files, the package tools
# (debhelper, lintian), bash-completion for the completion of both programs and librsvg's
# renderer to check the icons against their drawing;
# a StatusNotifierItem tray with its watcher; the accessibility bus with its Python client
# (what a screen reader hears); GNOME Keyring and Python's D-Bus for the seal key's keyring
# runs (a real Secret Service, and a small fake one for the locked, dismissed and silent cases);
# XTest for pressing the quick find's shortcut in every layout and lock state; Qt's private
# headers for the guard test, which reads every connection as Qt keeps it; clang-format and
# clang-tidy for the style test.
TEST_PACKAGES=(clang-format clang-tidy xvfb trayer xdotool xclip x11-xkb-utils x11-utils xkb-data
               dbus dbus-bin python3
               util-linux imagemagick libgtest-dev libgmock-dev libbenchmark-dev
               desktop-file-utils appstream man-db dpkg-dev debhelper lintian bash-completion
               librsvg2-bin haskell-gtk-sni-tray-utils
               haskell-status-notifier-item-utils
               at-spi2-core python3-pyatspi
               gnome-keyring python3-dbus python3-gi libxtst-dev qt6-base-private-dev)
