# Sourced by scripts/run and the tools tests.
# devservice_says LOG PID PREFIX: the value after "PREFIX " on the first line of the development
# service's LOG that starts with it, waiting for it while the service (PID) runs; fails when the
# service ends or a minute passes first.
devservice_says() {
  local log=$1 pid=$2 prefix=$3 value=
  for _ in $(seq 600); do
    value=$(sed -n "s/^$prefix //p" "$log" | head -n 1)
    [[ -n $value ]] && { echo "$value"; return 0; }
    kill -0 "$pid" 2>/dev/null || { echo "the development service ended at start" >&2; cat "$log" >&2; return 1; }
    sleep 0.1
  done
  echo "the development service never printed \"$prefix\"" >&2
  return 1
}
