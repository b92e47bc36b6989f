# Installs the Debian packages a command needs when any is missing. Sourced by ./run and ./test.
# Usage: need_packages pkg...
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# What building the program needs.
BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libsodium-dev
                libx11-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-liberation2)
# What the program needs at run time on a desktop (the Qt X11 plugin comes with qt6-base-dev).
RUN_PACKAGES=(qt6-qpa-plugins fonts-liberation2)
# What the tests need besides the build: a virtual X server, an XEmbed tray, input and
# clipboard tools, keyboard layouts, a session bus, ImageMagick to read screenshots, and the
# accessibility bus with its Python client (what a screen reader hears).
TEST_PACKAGES=(xvfb trayer xdotool xclip x11-xkb-utils x11-utils xkb-data dbus python3 util-linux
               imagemagick at-spi2-core python3-pyatspi)
