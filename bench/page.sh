#!/usr/bin/env bash
# Opening and scrolling big folders in the web page, side by side with nginx's autoindex listing
# of the same folder in the same headless Chromium. Prints each time ratio (qor / nginx) with its
# range over the rounds. BENCH_ROUNDS (default 5) and BENCH_CORES (default 0-3) tune it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_TESTS=OFF -DQOR_SHELL=OFF \
  >/dev/null
ninja -C build-bench qor-server >/dev/null

cores=${BENCH_CORES:-0-3}
work=$(mktemp -d)
chmod 755 "$work" # nginx reads the folders as its own user
server_pid= nginx_started=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Folders of empty files with names of a realistic length.
for n in 1000 10000 100000; do
  mkdir -p "$work/www/d$n"
  (cd "$work/www/d$n" && seq -f "photo_%06g_2026-12-16.jpg" 1 "$n" | xargs touch)
done

mkdir -p "$work/data" "$work/logs"
taskset -c "$cores" build-bench/qor-server --listen 127.0.0.1:0 --data-dir "$work/data" \
  >"$work/out" &
server_pid=$!
for _ in $(seq 50); do grep -q listening "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/out")

nginx_port=$((port + 1))
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  server { listen 127.0.0.1:$nginx_port; root $work/www; autoindex on; }
}
CONF
taskset -c "$cores" nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1

QOR_URL="http://127.0.0.1:$port/?token=$(cat "$work/data/token")" \
  NGINX_URL="http://127.0.0.1:$nginx_port" FOLDERS="$work/www" \
  taskset -c "$cores" node bench/page.mjs
