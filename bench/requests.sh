#!/usr/bin/env bash
# Small requests on one keep-alive connection, against nginx doing the same work:
#   GET of a 4 KiB file                        vs nginx serving it            (goal >= 1.0x)
#   PUT of a 4 KiB file (part file, rename)    vs nginx's WebDAV PUT, whose
#                                                 body goes to a temporary file
#                                                 on the same disk, then renamed (goal >= 1.0x)
# wrk drives one connection (-t1 -c1). Servers and client share the same cores; each round runs
# nginx then qor, and each ratio's range over the rounds is printed (the machine may be noisy).
#   BUILD_DIR     build folder of qor-server (Release), default build-bench
#   QOR_SERVER    a qor-server binary to measure instead of building one
#   BENCH_CORES   cores for servers and client (taskset list), default 2-3
#   BENCH_ROUNDS  rounds, default 5;  BENCH_SECONDS  seconds per measure, default 5
. "$(dirname "$0")/lib.sh"
release_server

duration=${BENCH_SECONDS:-5}
disk_scratch requests
start_server

mkdir -p "$work/www" "$work/dav" "$work/dav_tmp" "$work/qput"
head -c 4096 /dev/urandom >"$work/www/small.bin"
nginx_port=$(free_port)
start_nginx "$(pin nproc)" 1024 <<CONF
user root;
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000000;
  default_type application/octet-stream;
$(dav_site "$nginx_port")
}
CONF
sleep 0.5

cat >"$work/put.lua" <<'LUA'
wrk.method = "PUT"
wrk.body = string.rep("x", 4096)
LUA
rps() { wrk_rps -t1 -c1 "$@"; }
get_qor="$base/api/file?path=$(urlenc "$work/www/small.bin")"
get_ngx="http://127.0.0.1:$nginx_port/small.bin"
put_qor="$base/api/file?path=$(urlenc "$work/qput/small.bin")"
put_ngx="http://127.0.0.1:$nginx_port/dav/small.bin"
curl -sf -o /dev/null -H "$auth" "$get_qor" && curl -sf -o /dev/null "$get_ngx"
curl -sf -o /dev/null -T "$work/www/small.bin" -H "$auth" "$put_qor"
curl -sf -o /dev/null -T "$work/www/small.bin" "$put_ngx"
cmp -s "$work/www/small.bin" "$work/qput/small.bin" && cmp -s "$work/www/small.bin" "$work/dav/small.bin"

echo "4 KiB GET and PUT, wrk -t1 -c1, ${duration}s each, cores $cores, $rounds rounds"
get_ratios=() put_ratios=()
for r in $(seq "$rounds"); do
  ngx_get=$(rps "$get_ngx")
  qor_get=$(rps -H "$auth" "$get_qor")
  ngx_put=$(rps -s "$work/put.lua" "$put_ngx")
  qor_put=$(rps -s "$work/put.lua" -H "$auth" "$put_qor")
  g=$(ratio "$qor_get" "$ngx_get")
  p=$(ratio "$qor_put" "$ngx_put")
  get_ratios+=("$g") put_ratios+=("$p")
  echo "round $r: GET qor $qor_get req/s, nginx $ngx_get req/s, ${g}x;" \
    "PUT qor $qor_put req/s, nginx $ngx_put req/s, ${p}x"
done
echo "GET 4 KiB, one connection, qor/nginx over the rounds: $(range "${get_ratios[@]}")x (goal >= 1.0x)"
echo "PUT 4 KiB, one connection, qor/nginx WebDAV over the rounds: $(range "${put_ratios[@]}")x (goal >= 1.0x)"
