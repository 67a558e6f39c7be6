#!/usr/bin/env bash
# A static web server (nginx) on a free loopback port, serving a folder as a release site
# is served: the demonstration and the tests start and stop it with this.
#
#   scripts/static-web-server.sh start <state-dir> <site-dir> [--tls <cert.pem> <key.pem>]
#       writes <state-dir>/nginx.conf, starts nginx in the background on 127.0.0.1 and a
#       free port, writes that port to <state-dir>/port and prints it
#   scripts/static-web-server.sh stop <state-dir>
#       stops the server started there and waits until it has ended
#
# Besides the site itself at /, the server shows the same folder under /no-ranges/ with
# range requests turned off (a server that always sends whole files) and under
# /limited/ at 12.5 MB/s a connection (a 100 Mbit/s link, for the benchmark), and answers
# with the cache headers that docs/publishing.md recommends.
set -euo pipefail

usage() {
  echo "usage: $0 start <state-dir> <site-dir> [--tls <cert.pem> <key.pem>] | stop <state-dir>" >&2
  exit 2
}

command=${1:-}
state=${2:-}
[[ -n $command && -n $state ]] || usage

stop_server() {
  local pid
  [[ -f $state/nginx.pid ]] || return 0
  pid=$(cat "$state/nginx.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    # Ended, but not reaped yet: a test that made itself a subreaper became nginx's parent.
    [[ $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) == Z ]] && break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null && [[ $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) != Z ]]; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/nginx.pid"
}

case $command in
  stop)
    stop_server
    exit 0
    ;;
  start) ;;
  *) usage ;;
esac

site=${3:-}
[[ -n $site ]] || usage
listen_suffix=""
tls_lines=""
if [[ ${4:-} == --tls ]]; then
  [[ -n ${5:-} && -n ${6:-} ]] || usage
  listen_suffix=" ssl"
  tls_lines="ssl_certificate $(realpath "$5"); ssl_certificate_key $(realpath "$6");"
fi
if ! command -v nginx >/dev/null; then
  echo "static-web-server: 'nginx' not found; it comes from the Debian package 'nginx' (scripts/install-dependencies.sh)" >&2
  exit 1
fi

mkdir -p "$state/temp" "$site"
state=$(realpath "$state")
site=$(realpath "$site")
stop_server

write_config() {
  cat >"$state/nginx.conf" <<EOF
# One process in the background, everything it writes inside $state.
daemon on;
master_process off;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  access_log $state/access.log;
  client_body_temp_path $state/temp/body;
  proxy_temp_path $state/temp/proxy;
  fastcgi_temp_path $state/temp/fastcgi;
  uwsgi_temp_path $state/temp/uwsgi;
  scgi_temp_path $state/temp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$1$listen_suffix;
    $tls_lines
    root $site;
    # The pointer changes with every release and refresh: caches keep it a minute at most.
    location ~ /latest\.(json|sig)\$ { add_header Cache-Control "public, max-age=60" always; }
    # A published sequence never changes.
    location ~ ^/(.+/)?[0-9]+/ { add_header Cache-Control "public, max-age=31536000, immutable" always; }
    location ^~ /no-ranges/ { alias $site/; max_ranges 0; }
    location ^~ /limited/ { alias $site/; limit_rate 12500k; }
  }
}
EOF
}

# A port that another program takes between our choice and nginx's bind just makes
# nginx fail: then the next one is tried.
for _ in $(seq 30); do
  port=$((20000 + RANDOM % 40000))
  write_config "$port"
  if nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" </dev/null >/dev/null 2>>"$state/start.log"; then
    echo "$port" >"$state/port"
    echo "$port"
    exit 0
  fi
done
echo "static-web-server: nginx did not start; see $state/start.log and $state/error.log" >&2
tail -n 5 "$state/start.log" >&2 || true
exit 1
