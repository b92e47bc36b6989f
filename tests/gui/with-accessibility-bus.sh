#!/usr/bin/env bash
# Runs a GUI test on a real X server (Xvfb) with the accessibility bus up and Qt's
# accessibility bridge on, as when a screen reader runs: only then does Qt hand its
# accessibility events to anyone. Skipped (77) where Xvfb, dbus or the bus launcher is missing.
# Usage: with-accessibility-bus.sh PROGRAM [ARGS...]
set -u
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-run-session; do
    if ! command -v "$tool" > /dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done
if [ ! -x "$launcher" ]; then echo "SKIP: $launcher is missing (at-spi2-core)"; exit 77; fi
if [ -z "${KEL_IN_SESSION:-}" ]; then
    export KEL_IN_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
trap 'kill $xvfb $bus 2> /dev/null; wait 2> /dev/null; rm -rf "$work"' EXIT
# Xvfb picks a free display itself and writes its number to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
xvfb=$!
read -r -t 30 number < "$work/display" || { echo "SKIP: Xvfb did not start"; exit 77; }
"$launcher" --launch-immediately > /dev/null 2>&1 &
bus=$!
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export XDG_RUNTIME_DIR="$work"
"$@"
