#!/bin/sh
# Runs a command on an X display of its own: Xvfb picks a free display number and reports it. Without
# Xvfb the command runs without a display, and the window tests skip, saying why.
set -eu

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with_xvfb: Xvfb is not installed (scripts/deps installs it); the window tests skip" >&2
  unset DISPLAY
  exec "$@"
fi

dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
read -r number <"$dir/display"
export DISPLAY=":$number" VEXO_TEST_DISPLAY=":$number"
unset WAYLAND_DISPLAY
"$@"
