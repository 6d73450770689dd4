#!/usr/bin/env bash
# The development service's launcher update: a headless launcher built to take its feed and key from
# the environment checks the feed, downloads the installer, checks its signature and runs it; the
# installer records that it ran with the passive install mode's argument.
#   dev_update_test.sh DEVSERVICE UPDATE_RIG TOUR
set -euo pipefail
devservice=$1 rig=$2 tour=$3
source "$(dirname "$0")/headless_rig.sh"

start_devservice "$devservice" --update-feed
feed=$(says "update feed at")
key=$(says "update public key")
record=$(says "update installer records its runs in")
[[ $feed == "$url/launcher-updates/latest.json" ]] || { echo "the feed is at $feed"; exit 1; }

start_launcher "$rig" VEXO_RIG_UPDATE_FEED="$feed" VEXO_RIG_UPDATE_PUBLIC_KEY="$key"
python3 "$tour" --bridge "$root/bridge.sock" --update-only --update install

# The installer runs detached once the launcher has ended.
for _ in $(seq 600); do
  [[ -s $record ]] && break
  sleep 0.1
done
grep -qx "installer of [0-9.]* ran with: --passive" "$record" || { echo "the installer did not run"; exit 1; }
grep -q "update installer [0-9.]* fetched" "$root/devservice.log"
echo "the launcher took the development service's update"
