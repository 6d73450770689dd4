#!/usr/bin/env bash
# The development service and the headless launcher, each in private folders, and the tour over the
# bridge to its end: signed in, three titles, an install equal to the released files, play and
# stop, and a whisper the scripted friend answers.
#   demo_tour_test.sh DEVSERVICE LAUNCHER TOUR
set -euo pipefail
devservice=$1 launcher=$2 tour=$3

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

"$devservice" --approve-after 200 --demo-root "$root/demo" >"$root/devservice.log" 2>&1 &
pids+=($!)
url=
for _ in $(seq 300); do
  url=$(sed -n 's/^vexo-devservice listening on //p' "$root/devservice.log")
  [[ -n $url ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "the development service ended at start"; exit 1; }
  sleep 0.1
done
[[ -n $url ]] || { echo "the development service never listened"; exit 1; }

# What the real service refuses, the development service refuses too.
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
expect() {
  local want=$1 got
  shift
  got=$(status "$@")
  [[ $got == "$want" ]] || { echo "$* answered $got, not $want"; exit 1; }
}
expect 401 -H 'Authorization: Bearer not-a-session' "$url/v1/friends"
expect 401 "$url/v1/friends"
expect 401 -H 'Authorization: Bearer not-a-session' "$url/v1/catalog"
expect 401 -X POST -H 'Content-Type: application/json' -d '{"refresh_token":"rt-unknown"}' "$url/v1/auth/refresh"
expect 404 "$url/v1/no-such-route"
expect 404 "$url/v1/titles/tidebound/channels/beta"
expect 200 "$url/v1/catalog"

env -u VEXO_CONTENT_BASE -u VEXO_LOG HOME="$root/home" XDG_CONFIG_HOME="$root/config" \
  XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/no-bus" VEXO_SESSION_URL="$url" \
  VEXO_INSTALL_ROOT="$root/games" "$launcher" --headless --bridge "$root/bridge.sock" >"$root/launcher.log" 2>&1 &
pids+=($!)

python3 "$tour" --bridge "$root/bridge.sock" --title tidebound --check-against "$root/demo/tidebound-stable" \
  --install-root "$root/games"

# The service's own side of the whisper.
grep -q 'Lyra answered a whisper' "$root/devservice.log"
echo "the tour reached its end"
