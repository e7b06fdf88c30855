#!/usr/bin/env bash
# Opening and scrolling big folders in the web page, side by side with nginx's autoindex listing
# of the same folder in the same headless Chromium. Prints each time ratio (qor / nginx) with its
# range over the rounds. BENCH_ROUNDS (default 5) and BENCH_CORES (default 0-3) tune it.
. "$(dirname "$0")/lib.sh"
configure build-bench RelWithDebInfo -DQOR_TESTS=OFF -DQOR_SHELL=OFF
build_targets build-bench qor-server
server_bin=build-bench/qor-server

cores=${BENCH_CORES:-0-3}
scratch_dir
chmod 755 "$work" # nginx reads the folders as its own user

# Folders of empty files with names of a realistic length.
for n in 1000 10000 100000; do
  mkdir -p "$work/www/d$n"
  (cd "$work/www/d$n" && seq -f "photo_%06g_2026-12-16.jpg" 1 "$n" | xargs touch)
done

mkdir -p "$work/data"
serve --data-dir "$work/data"

nginx_port=$(free_port)
start_nginx 1 256 <<CONF
http {
  access_log off;
  server { listen 127.0.0.1:$nginx_port; root $work/www; autoindex on; }
}
CONF

QOR_URL="$base/?token=$(cat "$work/data/token")" \
  NGINX_URL="http://127.0.0.1:$nginx_port" FOLDERS="$work/www" \
  pin node bench/page.mjs
