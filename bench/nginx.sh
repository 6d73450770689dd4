# shellcheck shell=bash
# Serves a folder with nginx on a free loopback port, for the benchmarks (sourced, not run).
#
#   nginx_start ROOT STATE PROBE [h2]
#                                  serves ROOT, nginx's configuration, logs and pid under STATE (a
#                                  private folder, created), and returns once GET PROBE (a path under
#                                  ROOT) answers; sets nginx_base to "http://127.0.0.1:PORT". With h2,
#                                  also serves ROOT over cleartext HTTP/2 with prior knowledge on a
#                                  second port, nginx_h2_base
#   nginx_stop                     stops it (nothing when it is not running)
#
# nginx_workers (default 2) sets its number of worker processes. No root needed. The caller stops it in
# its exit trap, so it never outlives the benchmark.
nginx_pid=""
# shellcheck disable=SC2034 # read by the sourcing script
nginx_base=""
# shellcheck disable=SC2034
nginx_h2_base=""

nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}

nginx_write_config() {
  local root="$1" state="$2" port="$3" h2_port="${4:-}"
  {
    # Started as root, nginx would hand its workers to "nobody", who cannot read the private folder.
    if [ "$(id -u)" = 0 ]; then echo "user root;"; fi
    cat <<CONF
daemon off;
worker_processes ${nginx_workers:-2};
pid $state/nginx.pid;
error_log $state/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
CONF
    if [ -n "$h2_port" ]; then
      cat <<CONF
  server {
    listen 127.0.0.1:$h2_port http2;
    root $root;
  }
CONF
    fi
    echo "}"
  } >"$state/nginx.conf"
}

# A port nothing listens on now.
nginx_free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

nginx_start() {
  local root="$1" state="$2" probe="$3" h2="${4:-}" bin port h2_port=""
  bin="$(command -v nginx || echo /usr/sbin/nginx)"
  [ -x "$bin" ] || { echo "bench: nginx is missing (scripts/deps installs it)" >&2; return 1; }
  mkdir -p "$state/logs" "$state/tmp"
  nginx_base=""
  nginx_h2_base=""
  # Ports nothing listens on; should another process take one first, nginx fails and the next are tried.
  for _ in $(seq 20); do
    port="$(nginx_free_port)" || continue
    if [ "$h2" = h2 ]; then
      h2_port="$(nginx_free_port)" || continue
      [ "$h2_port" != "$port" ] || continue
    fi
    nginx_write_config "$root" "$state" "$port" "$h2_port"
    "$bin" -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if curl -sf -o /dev/null "http://127.0.0.1:$port/$probe" &&
        { [ -z "$h2_port" ] || curl -sf --http2-prior-knowledge -o /dev/null "http://127.0.0.1:$h2_port/$probe"; }; then
        # shellcheck disable=SC2034
        nginx_base="http://127.0.0.1:$port"
        # shellcheck disable=SC2034
        [ -z "$h2_port" ] || nginx_h2_base="http://127.0.0.1:$h2_port"
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    nginx_stop
  done
  echo "bench: nginx did not start" >&2
  cat "$state/logs/error.log" >&2 || true
  return 1
}
