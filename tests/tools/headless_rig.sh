# Sourced by the tools tests: private folders under $root, the development service started with
# start_devservice (its address in $url) and a headless launcher with start_launcher, both ended and
# their logs shown on failure when the test exits.
root=$(mktemp -d)
pids=()
finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((status != 0)); then
    echo "--- development service"; cat "$root/devservice.log" || true
    echo "--- launcher"; tail -n 100 "$root/launcher.log" || true
  fi
  rm -rf "$root"
}
trap finish EXIT

mkdir -p "$root"/{home,config,data,tmp,run,games,demo}
chmod 700 "$root/run"

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/devservice_says.sh"
# The value after PREFIX on the first line of the service's log that starts with it, once it is there.
says() { devservice_says "$root/devservice.log" "${pids[0]}" "$1"; }

# start_devservice PROGRAM [ARGS...]
start_devservice() {
  "$1" --approve-after 200 --demo-root "$root/demo" "${@:2}" >"$root/devservice.log" 2>&1 &
  pids+=($!)
  url=$(says "vexo-devservice listening on")
}

# start_launcher PROGRAM [NAME=VALUE...]: headless on $root/bridge.sock, pointed at the service.
start_launcher() {
  env -u VEXO_CONTENT_BASE -u VEXO_LOG HOME="$root/home" XDG_CONFIG_HOME="$root/config" \
    XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/no-bus" VEXO_SESSION_URL="$url" \
    VEXO_INSTALL_ROOT="$root/games" "${@:2}" "$1" --headless --bridge "$root/bridge.sock" \
    >"$root/launcher.log" 2>&1 &
  pids+=($!)
}
