#!/usr/bin/env bash
# The development service and the headless launcher, each in private folders, and the tour over the
# bridge to its end: signed in, three titles, an install equal to the released files, play, the demo
# game linked to the launcher and its presence at the service, stop, and a whisper the scripted
# friend answers.
#   demo_tour_test.sh DEVSERVICE LAUNCHER TOUR
set -euo pipefail
devservice=$1 launcher=$2 tour=$3
source "$(dirname "$0")/headless_rig.sh"

start_devservice "$devservice"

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
# The launcher update is served only when asked for.
expect 404 "$url/launcher-updates/latest.json"

start_launcher "$launcher"

python3 "$tour" --bridge "$root/bridge.sock" --title tidebound --service "$url" \
  --check-against "$root/demo/tidebound-stable" --install-root "$root/games"

# The service's own side of the game's session request and of the whisper.
grep -q 'game session issued for tidebound' "$root/devservice.log"
grep -q 'Lyra answered a whisper' "$root/devservice.log"
echo "the tour reached its end"
