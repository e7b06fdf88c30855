#!/usr/bin/env bash
# Requests per second of GET /api/info (with the token) at 64 connections, against nginx serving
# a static file of the same size, in the same run; printed as a ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build qor-server >/dev/null

duration=${BENCH_SECONDS:-10}
threads=$(( $(nproc) > 4 ? 4 : $(nproc) ))
work=$(mktemp -d)
server_pid= nginx_started=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

token=bench-token-0123456789abcdef
QOR_TOKEN=$token build/qor-server --listen 127.0.0.1:0 --no-data-dir >"$work/out" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/out")

mkdir -p "$work/www" "$work/logs"
curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/info" >"$work/www/info.json"
nginx_port=$((port + 1))
cat >"$work/nginx.conf" <<CONF
worker_processes $(nproc);
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1
sleep 0.5

rps() { wrk -t"$threads" -c64 -d"${duration}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
qor=$(rps -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/info")
ngx=$(rps "http://127.0.0.1:$nginx_port/info.json")
echo "GET /api/info: qor $qor req/s, nginx $ngx req/s (same size static file)"
awk -v a="$qor" -v b="$ngx" 'BEGIN { printf "ratio qor/nginx: %.2fx\n", a / b }'
