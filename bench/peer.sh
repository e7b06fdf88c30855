#!/usr/bin/env bash
# Pull and push between two servers on loopback (127.0.0.1 pulls from / pushes to 127.0.0.2),
# alternated with a reference inside each round and printed as the range of the ratios over the
# rounds:
#   - trees of small files (10,000 and 100,000 x 4 KiB) against an rsync daemon moving the same
#     tree (goal: qor's time <= 1.5x rsync's);
#   - one big file against curl downloading it from nginx (goal: qor at >= 0.8x curl's speed);
#   - the peak memory (VmHWM) of both servers during a push of a very large file (goal: <= 50 MiB).
# Servers, references and clients share the same cores (BENCH_CORES, 2,3 by default).
#
# BUILD_DIR picks the build (a Release build is configured there when it has none yet). Sizes can
# be shrunk for a quick look: BENCH_TREES ("10000 100000"), BENCH_BIG_MIB (1024), BENCH_HUGE_MIB
# (4096), BENCH_ROUNDS (5).
. "$(dirname "$0")/lib.sh"
build=${BUILD_DIR:-${QOR_BUILD_DIR:-build}}
[ -f "$build/CMakeCache.txt" ] || configure "$build" Release
build_targets "$build" qor-server
server_bin=$build/qor-server

cores=${BENCH_CORES:-2,3}
trees=${BENCH_TREES:-10000 100000}
big_mib=${BENCH_BIG_MIB:-1024}
huge_mib=${BENCH_HUGE_MIB:-4096}
tok_a=bench-token-a-0123456789abcdef
tok_b=bench-token-b-0123456789abcdef

scratch_dir "${TMPDIR:-/var/tmp}/qor-bench-peer.XXXXXX"
chmod 755 "$work" # nginx workers read as an unprivileged user

# start_peer NAME HOST TOKEN: a server on HOST; sets ${NAME}_port and ${NAME}_pid.
start_peer() {
  local name=$1 host=$2 token=$3 out=$work/$1.out
  QOR_TOKEN=$token taskset -c "$cores" "$server_bin" --listen "$host:0" --no-data-dir >"$out" 2>&1 &
  local pid=$! port
  bg_pids+=("$pid")
  port=$(listening_port "$out")
  printf -v "${name}_port" '%s' "$port"
  printf -v "${name}_pid" '%s' "$pid"
}

now() { date +%s.%N; }

# timed PREPARE COMMAND...: the seconds one run of COMMAND takes, after PREPARE and a sync, so
# that one run's dirty pages are not written out during the next.
timed() {
  eval "$1"
  shift
  sync
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

# qor_call PORT ROUTE JSON: one transfer through the server on 127.0.0.1; fails unless 200.
qor_call() {
  local code
  code=$(pin curl -s -o "$work/answer" -w '%{http_code}' -H "Authorization: Bearer $tok_a" \
    -H 'Content-Type: application/json' -d "$3" "http://127.0.0.1:$1$2")
  if [ "$code" != 200 ]; then
    echo "transfer failed: $code $(cat "$work/answer")" >&2
    return 1
  fi
}
pull() { qor_call "$a_port" /api/pull "{\"peer\":\"http://127.0.0.2:$b_port\",\"token\":\"$tok_b\",\"remote_path\":\"$1\",\"is_dir\":$2,\"local_dir\":\"$3\"}"; }
push() { qor_call "$a_port" /api/push "{\"peer\":\"http://127.0.0.2:$b_port\",\"token\":\"$tok_b\",\"local_path\":\"$1\",\"remote_dir\":\"$2\"}"; }

secs() { printf '%s\n' $1 | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f s", lo, hi }'; }

echo "cores: $cores of $(nproc); build: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")); rounds: $rounds"
start_peer a 127.0.0.1 "$tok_a"
start_peer b 127.0.0.2 "$tok_b"

# Trees of small files: qor pull and push against an rsync daemon, alternated in each round.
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
taskset -c "$cores" rsync --daemon --no-detach --config="$work/rsyncd.conf" --port="$rsync_port" \
  --address=127.0.0.2 &
bg_pids+=("$!")
sleep 0.5
for nfiles in $trees; do
  per_dir=100
  dirs=$(((nfiles + per_dir - 1) / per_dir))
  rm -rf "$work/tree"
  for d in $(seq -w 1 "$dirs"); do
    mkdir -p "$work/tree/d$d"
    head -c "$((4096 * per_dir))" /dev/urandom | split -b 4096 -a 3 - "$work/tree/d$d/f"
  done
  r_pull=() r_push=() t_rpull= t_qpull= t_rpush= t_qpush=
  for _ in $(seq "$rounds"); do
    a=$(timed 'rm -rf "$work/out"' pin rsync -a "rsync://127.0.0.2:$rsync_port/src/" "$work/out/")
    b=$(timed 'rm -rf "$work/out"' pull "$work/tree" true "$work/out")
    t_rpull+=" $a" t_qpull+=" $b" r_pull+=("$(ratio "$b" "$a")")
    a=$(timed 'rm -rf "$work/rsync-dst"/*' pin rsync -a "$work/tree/" "rsync://127.0.0.2:$rsync_port/dst/")
    b=$(timed 'rm -rf "$work/out"' push "$work/tree" "$work/out")
    t_rpush+=" $a" t_qpush+=" $b" r_push+=("$(ratio "$b" "$a")")
  done
  rm -rf "$work/out" "$work/rsync-dst"/*
  echo "$nfiles files of 4 KiB: rsync pull $(secs "$t_rpull"), qor pull $(secs "$t_qpull"); rsync push $(secs "$t_rpush"), qor push $(secs "$t_qpush")"
  echo "  pull time vs rsync: $(range "${r_pull[@]}")x (goal <= 1.5x)"
  echo "  push time vs rsync: $(range "${r_push[@]}")x (goal <= 1.5x)"
done
rm -rf "$work/tree"

# One big file: qor pull and push against curl from nginx.
if [ "$big_mib" -gt 0 ]; then
  mkdir -p "$work/www" "$work/dst"
  head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$work/www/big.bin"
  nginx_port=$(free_port)
  start_nginx 1 64 <<CONF
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.2:$nginx_port; root $work/www; }
}
CONF
  sleep 0.3
  r_pull=() r_push=()
  for _ in $(seq "$rounds"); do
    c=$(timed 'rm -rf "$work/dst"; mkdir -p "$work/dst"' \
      pin curl -s -o "$work/dst/big.bin" "http://127.0.0.2:$nginx_port/big.bin")
    p=$(timed 'rm -rf "$work/dst"' pull "$work/www/big.bin" false "$work/dst")
    c2=$(timed 'rm -rf "$work/dst"; mkdir -p "$work/dst"' \
      pin curl -s -o "$work/dst/big.bin" "http://127.0.0.2:$nginx_port/big.bin")
    s=$(timed 'rm -rf "$work/dst"' push "$work/www/big.bin" "$work/dst")
    r_pull+=("$(ratio "$c" "$p")") r_push+=("$(ratio "$c2" "$s")")
  done
  rm -rf "$work/dst" "$work/www/big.bin"
  echo "$big_mib MiB file, speed vs curl from nginx:"
  echo "  pull: $(range "${r_pull[@]}")x (goal >= 0.8x)"
  echo "  push: $(range "${r_push[@]}")x (goal >= 0.8x)"
fi

# Peak memory of both servers, fresh, over one very large push (the source is sparse: only the
# receiver's disk is written, and the result is removed at once).
if [ "$huge_mib" -gt 0 ]; then
  kill "$a_pid" "$b_pid"
  wait "$a_pid" "$b_pid" 2>/dev/null || true
  start_peer a 127.0.0.1 "$tok_a"
  start_peer b 127.0.0.2 "$tok_b"
  truncate -s "$((huge_mib * 1024 * 1024))" "$work/huge.bin"
  push "$work/huge.bin" "$work/huge-dst"
  hwm() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
  hwm_a=$(hwm "$a_pid")
  hwm_b=$(hwm "$b_pid")
  rm -rf "$work/huge-dst" "$work/huge.bin"
  echo "$huge_mib MiB push: peak memory (VmHWM) pushing server $hwm_a MiB, receiving server $hwm_b MiB (goal <= 50 MiB)"
fi
