#!/bin/sh
# Runs a command on a session bus of its own that starts no services: the tests' own peers are the only
# ones on it, and nothing of the user's session (keyring, notification area) is reached.
set -eu

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
VEXO_TEST_SESSION_BUS=1 NO_AT_BRIDGE=1 dbus-run-session --config-file="$dir/bus.conf" -- "$@"
