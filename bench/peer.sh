#!/usr/bin/env bash
# Pull and push between two servers on loopback (127.0.0.1 pulls from / pushes to 127.0.0.2),
# in one run, printed as ratios against:
#   - curl downloading the same big file from nginx (goal: qor at >= 0.8x curl's speed);
#   - an rsync daemon moving the same tree of small files (goal: qor's time <= 1.5x rsync's);
# and the peak memory (VmHWM) of both servers during a push of a very large file (goal: <= 50 MiB).
#
# Sizes can be shrunk for a quick look: BENCH_BIG_MIB (1024), BENCH_FILES (10000),
# BENCH_HUGE_MIB (4096), BENCH_RUNS (3, the best run counts). QOR_BUILD_DIR picks the build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
build=${QOR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" qor-server >/dev/null
server_bin=$build/qor-server

big_mib=${BENCH_BIG_MIB:-1024}
nfiles=${BENCH_FILES:-10000}
huge_mib=${BENCH_HUGE_MIB:-4096}
runs=${BENCH_RUNS:-3}
tok_a=bench-token-a-0123456789abcdef
tok_b=bench-token-b-0123456789abcdef

work=$(mktemp -d "${TMPDIR:-/var/tmp}/qor-bench-peer.XXXXXX")
chmod 755 "$work" # nginx workers read as an unprivileged user
pids=()
nginx_started=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_server NAME HOST TOKEN: sets ${NAME}_port and ${NAME}_pid.
start_server() {
  local name=$1 host=$2 token=$3 out=$work/$1.out
  QOR_TOKEN=$token "$server_bin" --listen "$host:0" --no-data-dir >"$out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do grep -q listening "$out" && break; sleep 0.05; done
  printf -v "${name}_port" '%s' "$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$out")"
  printf -v "${name}_pid" '%s' "$pid"
}

now() { date +%s.%N; }

# best PREPARE COMMAND...: the shortest of $runs timed runs of COMMAND, each after PREPARE and
# a sync, so that one run's dirty pages are not written out during the next.
best() {
  local prepare=$1
  shift
  local best_t=
  for _ in $(seq "$runs"); do
    eval "$prepare"
    sync
    local t0 t1
    t0=$(now)
    "$@"
    t1=$(now)
    best_t=$(awk -v a="$t0" -v b="$t1" -v m="$best_t" 'BEGIN { d = b - a; if (m == "" || d < m) m = d; print m }')
  done
  echo "$best_t"
}

# qor_call PORT ROUTE JSON: one transfer through the server on 127.0.0.1; fails unless 200.
qor_call() {
  local code
  code=$(curl -s -o "$work/answer" -w '%{http_code}' -H "Authorization: Bearer $tok_a" \
    -H 'Content-Type: application/json' -d "$3" "http://127.0.0.1:$1$2")
  if [ "$code" != 200 ]; then
    echo "transfer failed: $code $(cat "$work/answer")" >&2
    return 1
  fi
}
pull() { qor_call "$a_port" /api/pull "{\"peer\":\"http://127.0.0.2:$b_port\",\"token\":\"$tok_b\",\"remote_path\":\"$1\",\"is_dir\":$2,\"local_dir\":\"$3\"}"; }
push() { qor_call "$a_port" /api/push "{\"peer\":\"http://127.0.0.2:$b_port\",\"token\":\"$tok_b\",\"local_path\":\"$1\",\"remote_dir\":\"$2\"}"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
mib_s() { awk -v m="$1" -v t="$2" 'BEGIN { printf "%.0f MiB/s", m / t }'; }

echo "cores: $(nproc)"
start_server a 127.0.0.1 "$tok_a"
start_server b 127.0.0.2 "$tok_b"

# One big file: qor pull and push against curl from nginx.
mkdir -p "$work/www" "$work/logs" "$work/dst"
head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$work/www/big.bin"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1
sleep 0.3

t_curl=$(best 'rm -rf "$work/dst"; mkdir -p "$work/dst"' \
  curl -s -o "$work/dst/big.bin" "http://127.0.0.1:$nginx_port/big.bin")
t_pull=$(best 'rm -rf "$work/dst"' pull "$work/www/big.bin" false "$work/dst")
t_push=$(best 'rm -rf "$work/dst"' push "$work/www/big.bin" "$work/dst")
rm -rf "$work/dst" "$work/www/big.bin"
echo "$big_mib MiB file: curl from nginx $t_curl s ($(mib_s "$big_mib" "$t_curl")), qor pull $t_pull s ($(mib_s "$big_mib" "$t_pull")), qor push $t_push s ($(mib_s "$big_mib" "$t_push"))"
echo "  pull speed vs curl: $(ratio "$t_curl" "$t_pull") (goal >= 0.8x)"
echo "  push speed vs curl: $(ratio "$t_curl" "$t_push") (goal >= 0.8x)"

# Many small files: qor pull and push against an rsync daemon.
per_dir=100
dirs=$(((nfiles + per_dir - 1) / per_dir))
for d in $(seq -w 1 "$dirs"); do
  mkdir -p "$work/tree/d$d"
  head -c "$((4096 * per_dir))" /dev/urandom | split -b 4096 -a 3 - "$work/tree/d$d/f"
done
rsync_port=$(free_port)
mkdir -p "$work/rsync-dst"
cat >"$work/rsyncd.conf" <<CONF
use chroot = false
uid = root
gid = root
pid file = $work/rsyncd.pid
[src]
  path = $work/tree
  read only = true
[dst]
  path = $work/rsync-dst
  read only = false
CONF
rsync --daemon --no-detach --config="$work/rsyncd.conf" --port="$rsync_port" --address=127.0.0.1 &
pids+=("$!")
sleep 0.5

t_rpull=$(best 'rm -rf "$work/out"' rsync -a "rsync://127.0.0.1:$rsync_port/src/" "$work/out/")
t_rpush=$(best 'rm -rf "$work/rsync-dst"/*' rsync -a "$work/tree/" "rsync://127.0.0.1:$rsync_port/dst/")
t_qpull=$(best 'rm -rf "$work/out"' pull "$work/tree" true "$work/out")
t_qpush=$(best 'rm -rf "$work/out"' push "$work/tree" "$work/out")
# For reference: the serving side alone, curl asking the peer server for the same files one by
# one over one connection, as a pull and a push do.
: >"$work/get.cfg"
: >"$work/put.cfg"
for f in "$work"/tree/*/*; do
  rel=${f#"$work/tree/"}
  printf 'url = "http://127.0.0.2:%s/api/file?path=%s"\noutput = "/dev/null"\n' "$b_port" "$f" >>"$work/get.cfg"
  printf 'url = "http://127.0.0.2:%s/api/file?path=%s/out/%s"\nupload-file = "%s"\n' \
    "$b_port" "$work" "${rel//\//_}" "$f" >>"$work/put.cfg"
done
auth=(-s -H "Authorization: Bearer $tok_b" -H "Expect:")
t_cget=$(best 'rm -rf "$work/out"' curl "${auth[@]}" -K "$work/get.cfg")
t_cput=$(best 'rm -rf "$work/out"; mkdir -p "$work/out"' curl "${auth[@]}" -o /dev/null -K "$work/put.cfg")
rm -rf "$work/out" "$work/rsync-dst" "$work/tree"
echo "$nfiles files of 4 KiB: rsync pull $t_rpull s, push $t_rpush s; qor pull $t_qpull s, push $t_qpush s"
echo "  pull time vs rsync: $(ratio "$t_qpull" "$t_rpull") (goal <= 1.5x)"
echo "  push time vs rsync: $(ratio "$t_qpush" "$t_rpush") (goal <= 1.5x)"
echo "  for reference, curl against the peer server alone, one file per request: GET $t_cget s, PUT $t_cput s"

# Peak memory of both servers, fresh, over one very large push (the source is sparse: only the
# receiver's disk is written, and the result is removed at once).
kill "$a_pid" "$b_pid"
wait "$a_pid" "$b_pid" 2>/dev/null || true
start_server a 127.0.0.1 "$tok_a"
start_server b 127.0.0.2 "$tok_b"
truncate -s "$((huge_mib * 1024 * 1024))" "$work/huge.bin"
push "$work/huge.bin" "$work/huge-dst"
hwm() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
hwm_a=$(hwm "$a_pid")
hwm_b=$(hwm "$b_pid")
rm -rf "$work/huge-dst" "$work/huge.bin"
echo "$huge_mib MiB push: peak memory (VmHWM) pushing server $hwm_a MiB, receiving server $hwm_b MiB (goal <= 50 MiB)"
