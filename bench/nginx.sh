# shellcheck shell=bash
# Serves a folder with nginx on a free loopback port, for the benchmarks (sourced, not run).
#
#   nginx_start ROOT STATE PROBE   serves ROOT, nginx's configuration, logs and pid under STATE (a
#                                  private folder, created), and returns once GET PROBE (a path under
#                                  ROOT) answers; sets nginx_base to "http://127.0.0.1:PORT"
#   nginx_stop                     stops it (nothing when it is not running)
#
# No root needed. The caller stops it in its exit trap, so it never outlives the benchmark.
nginx_pid=""
# shellcheck disable=SC2034 # read by the sourcing script
nginx_base=""

nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}

nginx_write_config() {
  local root="$1" state="$2" port="$3"
  {
    # Started as root, nginx would hand its workers to "nobody", who cannot read the private folder.
    if [ "$(id -u)" = 0 ]; then echo "user root;"; fi
    cat <<CONF
daemon off;
worker_processes 2;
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
}
CONF
  } >"$state/nginx.conf"
}

nginx_start() {
  local root="$1" state="$2" probe="$3" bin port
  bin="$(command -v nginx || echo /usr/sbin/nginx)"
  [ -x "$bin" ] || { echo "bench: nginx is missing (scripts/deps installs it)" >&2; return 1; }
  mkdir -p "$state/logs" "$state/tmp"
  nginx_base=""
  # A port nothing listens on; should another process take it first, nginx fails and the next is tried.
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    nginx_write_config "$root" "$state" "$port"
    "$bin" -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if curl -sf -o /dev/null "http://127.0.0.1:$port/$probe"; then
        # shellcheck disable=SC2034
        nginx_base="http://127.0.0.1:$port"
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
