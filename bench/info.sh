#!/usr/bin/env bash
# Requests per second of GET /api/info (with the token) at 64 connections, against nginx serving
# a static file of the same size. Server, reference and wrk share the same cores; each round runs
# nginx then qor, and the ratio's range over the rounds is printed (the machine may be noisy).
#   BUILD_DIR     build folder of qor-server (Release), default build-bench
#   QOR_SERVER    a qor-server binary to measure instead of building one
#   BENCH_CORES   cores for servers and client (taskset list), default 2-3
#   BENCH_ROUNDS  rounds, default 5;  BENCH_SECONDS  seconds per measure, default 5
. "$(dirname "$0")/lib.sh"
release_server

duration=${BENCH_SECONDS:-5}
ncores=$(pin nproc)
scratch_dir
start_server

mkdir -p "$work/www"
curl -s -H "$auth" "$base/api/info" >"$work/www/info.json"
nginx_port=$(free_port)
start_nginx "$ncores" 1024 <<CONF
http {
  access_log off;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
sleep 0.5

rps() { wrk_rps -t"$ncores" -c64 "$@"; }
echo "GET /api/info, wrk -t$ncores -c64, ${duration}s each, cores $cores, $rounds rounds"
ratios=()
for r in $(seq "$rounds"); do
  ngx=$(rps "http://127.0.0.1:$nginx_port/info.json")
  qor=$(rps -H "$auth" "$base/api/info")
  ratios+=("$(ratio "$qor" "$ngx")")
  echo "round $r: qor $qor req/s, nginx $ngx req/s, ratio ${ratios[-1]}x"
done
echo "ratio qor/nginx over the rounds: $(range "${ratios[@]}")x (goal >= 1.2x)"
