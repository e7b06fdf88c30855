#!/usr/bin/env bash
# The file service against the tools people would otherwise use, in one run, printed as ratios:
#   GET of a 1 GiB file on one connection        vs nginx serving the same file  (goal >= 1.0x)
#   PUT of a 1 GiB file                           vs cp of it on the same disk   (goal >= 0.8x)
#   local copy of 10,000 files of 4 KiB           vs cp -r                       (goal <= 1.2x)
#   listing a folder of 100,000 entries           vs ls -l                       (goal <= 1.5x)
#   peak memory (VmHWM) while 4 GiB move each way                                (goal <= 50 MiB)
# Speed ratios are "as fast as the other tool = 1.0x" (higher is better for GET and PUT, lower is
# better for copy and listing, where they are time ratios). Disk use stays near 6 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
ninja -C build-bench qor-server >/dev/null

runs=${BENCH_RUNS:-3}
mkdir -p bench/out
work=$(mktemp -d "$PWD/bench/out/files.XXXXXX")
server_pid= nginx_started=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

token=bench-token-0123456789abcdef
auth="Authorization: Bearer $token"
start_server() {
  QOR_TOKEN=$token build-bench/qor-server --listen 127.0.0.1:0 --no-data-dir >"$work/out" &
  server_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/out")
  base="http://127.0.0.1:$port"
}
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
now() { date +%s.%N; }
# The best wall time of `runs` runs of a command; `prep` (if set) runs untimed before each.
best() {
  local best_t= t0 t1 t
  for _ in $(seq "$runs"); do
    [ -n "${prep:-}" ] && eval "$prep"
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then best_t=$t; fi
  done
  echo "$best_t"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

mkdir -p "$work/www" "$work/logs"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"

# ---- GET 1 GiB: qor against nginx ----
head -c $((1 << 30)) /dev/urandom >"$work/www/big.bin"
nginx_port=$((20000 + RANDOM % 20000))
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1
start_server
cat "$work/www/big.bin" >/dev/null  # both read from the page cache
big=$(enc "$work/www/big.bin")
t_qor_get=$(best curl -sf -o /dev/null -H "$auth" "$base/api/file?path=$big")
t_ngx_get=$(best curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/big.bin")
nginx -p "$work" -c "$work/nginx.conf" -s stop
nginx_started=

# ---- PUT 1 GiB: qor against cp ----
dst=$(enc "$work/put/big.bin")
prep="rm -rf '$work/put' '$work/cp'; mkdir -p '$work/cp'; sync"
t_qor_put=$(best curl -sf -o /dev/null -T "$work/www/big.bin" -H "$auth" "$base/api/file?path=$dst")
cmp -s "$work/www/big.bin" "$work/put/big.bin" || { echo "PUT: content differs" >&2; exit 1; }
t_cp_put=$(best cp "$work/www/big.bin" "$work/cp/big.bin")
prep=
rm -rf "$work/put" "$work/cp" "$work/www/big.bin"

# ---- local copy of 10,000 files of 4 KiB: qor against cp -r ----
python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
block = os.urandom(4096)
for d in range(100):
    os.makedirs(f"{root}/d{d:03}")
    for f in range(100):
        with open(f"{root}/d{d:03}/f{f:03}", "wb") as out:
            out.write(block)
PY
copy_body=$(printf '{"src":"%s","dst_dir":"%s"}' "$work/tree" "$work/qcopy")
prep="rm -rf '$work/qcopy' '$work/ccopy'; sync"
t_qor_copy=$(best curl -sf -o /dev/null -H "$auth" -H "Content-Type: application/json" \
  -d "$copy_body" "$base/api/copy")
t_cp_copy=$(best cp -r "$work/tree" "$work/ccopy")
prep=
rm -rf "$work/tree" "$work/qcopy" "$work/ccopy"

# ---- listing of 100,000 entries: qor against ls -l ----
python3 - "$work/many" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
for i in range(100000):
    open(f"{root}/File_{i:06}.txt", "wb").close()
PY
many=$(enc "$work/many")
t_qor_list=$(best curl -sf -o /dev/null -H "$auth" "$base/api/list?path=$many")
t_ls_list=$(best ls -l "$work/many")
rm -rf "$work/many"
stop_server

# ---- peak memory while 4 GiB move each way ----
start_server
truncate -s 4G "$work/www/huge.bin"
huge=$(enc "$work/www/huge.bin")
curl -sf -o /dev/null -H "$auth" "$base/api/file?path=$huge"
curl -sf -o /dev/null -T "$work/www/huge.bin" -H "$auth" "$base/api/file?path=$(enc "$work/up/huge.bin")"
hwm_kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
stop_server
rm -rf "$work/www/huge.bin" "$work/up"

printf '%-44s %8s s  vs %8s s  ratio %sx (goal >= 1.0)\n' "GET 1 GiB, one connection (qor vs nginx)" \
  "$t_qor_get" "$t_ngx_get" "$(ratio "$t_ngx_get" "$t_qor_get")"
printf '%-44s %8s s  vs %8s s  ratio %sx (goal >= 0.8)\n' "PUT 1 GiB (qor vs cp)" \
  "$t_qor_put" "$t_cp_put" "$(ratio "$t_cp_put" "$t_qor_put")"
printf '%-44s %8s s  vs %8s s  ratio %sx (goal <= 1.2)\n' "copy 10,000 x 4 KiB (qor vs cp -r)" \
  "$t_qor_copy" "$t_cp_copy" "$(ratio "$t_qor_copy" "$t_cp_copy")"
printf '%-44s %8s s  vs %8s s  ratio %sx (goal <= 1.5)\n' "list 100,000 entries (qor vs ls -l)" \
  "$t_qor_list" "$t_ls_list" "$(ratio "$t_qor_list" "$t_ls_list")"
printf '%-44s %8s MiB (goal <= 50)\n' "peak memory moving 4 GiB each way" "$((hwm_kib / 1024))"
