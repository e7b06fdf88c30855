#!/usr/bin/env bash
# A listing of one folder of 1,000,000 entries: the server's peak memory (VmHWM) next to the
# answer's size (goal: peak <= 2x the answer) and its resident memory a second after the answer
# against its idle figure (goal: within 50 MiB of idle). For the time, nginx's JSON autoindex of
# the same folder is the reference: each round runs nginx, then a fresh qor-server, all on the
# same cores, and the ranges over the rounds are printed.
#   BUILD_DIR      build folder of qor-server (Release), default build-bench
#   QOR_SERVER     a qor-server binary to measure instead of building one
#   BENCH_CORES    cores for servers and client (taskset list), default 2-3
#   BENCH_ROUNDS   rounds, default 5;  BENCH_ENTRIES  entries, default 1000000
. "$(dirname "$0")/lib.sh"
release_server

entries=${BENCH_ENTRIES:-1000000}
disk_scratch listing

dir=$work/www/big
mkdir -p "$dir"
echo "creating $entries entries in $dir"
python3 - "$dir" "$entries" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    name = "file-%07d.txt" % i if i % 50 else "Folder-%07d" % i
    if i % 50:
        os.close(os.open(os.path.join(d, name), os.O_CREAT | os.O_WRONLY, 0o644))
    else:
        os.mkdir(os.path.join(d, name))
PY
ls -f "$dir" >/dev/null  # the folder's metadata in the cache before the first round

kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$server_pid/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

nginx_port=$(free_port)
start_nginx 1 64 <<CONF
user root;
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location /big/ { autoindex on; autoindex_format json; }
  }
}
CONF

get() { pin curl -s -o /dev/null -w '%{time_total} %{size_download}\n' "$@"; }
enc_dir=$(urlenc "$dir")
echo "listing of $entries entries, cores $cores, $rounds rounds; nginx first in each round"
: >"$work/rounds"
for r in $(seq "$rounds"); do
  read -r ngx_t ngx_size < <(get "http://127.0.0.1:$nginx_port/big/")
  start_server
  curl -s -o /dev/null -H "$auth" "$base/api/info"
  sleep 1
  idle=$(kib VmRSS)
  read -r qor_t qor_size < <(get -H "$auth" "$base/api/list?path=$enc_dir")
  peak=$(kib VmHWM)
  sleep 1
  after=$(kib VmRSS)
  stop_server
  answer_kib=$((qor_size / 1024))
  echo "round $r: qor $qor_t s for $qor_size bytes, nginx $ngx_t s for $ngx_size bytes;" \
    "idle $(mib "$idle") MiB, peak $(mib "$peak") MiB, after $(mib "$after") MiB"
  awk -v p="$peak" -v a="$answer_kib" -v i="$idle" -v f="$after" -v q="$qor_t" -v n="$ngx_t" \
    'BEGIN { printf "%.2f %.2f %.0f %.2f\n", p / a, (p - i) / a, (f - i) / 1024, q / n }' \
    >>"$work/rounds"
done
# figure_range N: the range of the Nth figure over the rounds.
figure_range() { mapfile -t values < <(cut -d' ' -f"$1" "$work/rounds") && range "${values[@]}"; }
echo "answer: $((qor_size / 1048576)) MiB"
echo "peak / answer: $(figure_range 1)x (goal <= 2x); peak above idle / answer: $(figure_range 2)x"
echo "resident after - idle: $(figure_range 3) MiB (goal <= 50 MiB)"
echo "time qor / nginx autoindex: $(figure_range 4)x"
