#!/bin/sh
# Runs a command on a session bus of its own, with a Secret Service whose login keyring is unlocked,
# in a home folder that is thrown away afterwards: the user's own keyring is never touched.
set -eu

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

dbus-run-session -- sh -c '
  set -eu
  export HOME="$0" XDG_DATA_HOME="$0/data" XDG_CONFIG_HOME="$0/config" XDG_RUNTIME_DIR="$0/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
  # A password on standard input creates the login keyring and unlocks it without a prompt.
  printf "vexo-test" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 30 org.freedesktop.secrets
  VEXO_TEST_SECRET_SERVICE=1 "$@"
' "$home" "$@"
