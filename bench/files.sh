#!/usr/bin/env bash
# The file service against the tools people would otherwise use, in one run, printed as ratios:
#   GET of a 1 GiB file on one connection        vs nginx serving the same file  (goal >= 1.0x)
#   PUT of a 1 GiB file with curl -T              vs curl -T into a receiver that drops the body
#                                                    (the client's own floor: time <= 1.1x)
#                                                 vs nginx's WebDAV PUT            (goal >= 1.0x)
#                                                 vs cp of it on the same disk     (goal >= 0.8x)
#   local copy of 10,000 files of 4 KiB           vs cp -r                       (goal <= 1.2x)
#   listing a folder of 100,000 entries           vs ls -l                       (goal <= 1.5x)
#   peak memory (VmHWM) while 4 GiB move each way                                (goal <= 50 MiB)
# Speed ratios are "as fast as the other tool = 1.0x" (higher is better for GET and PUT, lower is
# better for copy, listing and the floor, where they are time ratios). Servers, clients and
# references share the same cores; the GET and PUT rounds alternate reference and qor, and each of
# their ratios is printed as its range over the rounds. Disk use stays near 6 GiB.
#   BUILD_DIR     build folder of qor-server (Release), default build-bench
#   QOR_SERVER    a qor-server binary to measure instead of building one
#   BENCH_CORES   cores for everything measured (taskset list), default 2-3
#   BENCH_ROUNDS  rounds of the GET and PUT, default 5; BENCH_RUNS  best of, for the rest, default 3
. "$(dirname "$0")/lib.sh"
release_server

runs=${BENCH_RUNS:-3}
disk_scratch files

now() { date +%s.%N; }
# The best wall time of `runs` runs of a command; `prep` (if set) runs untimed before each.
best() {
  local best_t= t0 t1 t
  for _ in $(seq "$runs"); do
    [ -n "${prep:-}" ] && eval "$prep"
    t0=$(now)
    pin "$@" >/dev/null
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then best_t=$t; fi
  done
  echo "$best_t"
}
# The wall time of one run of a command.
timed() {
  local t0 t1
  t0=$(now)
  pin "$@" >/dev/null
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

mkdir -p "$work/www"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"

# ---- GET and PUT of 1 GiB: qor against nginx, the discarding receiver and cp ----
head -c $((1 << 30)) /dev/urandom >"$work/www/big.bin"
mkdir -p "$work/dav_tmp" "$work/dav"
nginx_port=$(free_port)
start_nginx 1 64 <<CONF
user root;
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_max_body_size 0;
$(dav_site "$nginx_port")
}
CONF
# The floor of curl -T: a receiver that reads each body at socket speed and drops it.
sink_port=$(free_port)
cat >"$work/sink.py" <<'PY'
import socket, sys
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1])))
srv.listen(8)
buf = memoryview(bytearray(1 << 20))
while True:
    conn, _ = srv.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        got = conn.recv(65536)
        if not got:
            break
        head += got
    top, _, rest = head.partition(b"\r\n\r\n")
    fields = {l.split(b":", 1)[0].strip().lower(): l.split(b":", 1)[1].strip()
              for l in top.split(b"\r\n")[1:] if b":" in l}
    left = int(fields.get(b"content-length", b"0")) - len(rest)
    if fields.get(b"expect", b"").lower() == b"100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    while left > 0:
        n = conn.recv_into(buf, min(left, len(buf)))
        if n == 0:
            break
        left -= n
    conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    conn.close()
PY
taskset -c "$cores" python3 "$work/sink.py" "$sink_port" &
bg_pids+=($!)
start_server
sleep 0.5
cat "$work/www/big.bin" >/dev/null  # every reader takes it from the page cache
big=$(urlenc "$work/www/big.bin")
dst=$(urlenc "$work/put/big.bin")
get_ratios=() floor_ratios=() dav_ratios=() cp_ratios=()
for r in $(seq "$rounds"); do
  t_ngx_get=$(timed curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/big.bin")
  t_qor_get=$(timed curl -sf -o /dev/null -H "$auth" "$base/api/file?path=$big")
  # Each writer starts with the disk idle: the last one's file removed and written back.
  fresh() { rm -rf "$work/put" "$work/dav/big.bin" "$work/cp" && mkdir -p "$work/cp" && sync; }
  fresh
  t_sink=$(timed curl -sf -o /dev/null -T "$work/www/big.bin" "http://127.0.0.1:$sink_port/x")
  fresh
  t_dav=$(timed curl -sf -o /dev/null -T "$work/www/big.bin" "http://127.0.0.1:$nginx_port/dav/big.bin")
  fresh
  t_qor_put=$(timed curl -sf -o /dev/null -T "$work/www/big.bin" -H "$auth" "$base/api/file?path=$dst")
  cmp -s "$work/www/big.bin" "$work/put/big.bin" || { echo "PUT: content differs" >&2; exit 1; }
  fresh
  t_cp=$(timed cp "$work/www/big.bin" "$work/cp/big.bin")
  get_ratios+=("$(ratio "$t_ngx_get" "$t_qor_get")")
  floor_ratios+=("$(ratio "$t_qor_put" "$t_sink")")
  dav_ratios+=("$(ratio "$t_dav" "$t_qor_put")")
  cp_ratios+=("$(ratio "$t_cp" "$t_qor_put")")
  echo "round $r: GET qor $t_qor_get s, nginx $t_ngx_get s; PUT qor $t_qor_put s, floor $t_sink s," \
    "nginx WebDAV $t_dav s, cp $t_cp s"
done
stop_nginx
stop_bg
rm -rf "$work/put" "$work/cp" "$work/dav" "$work/dav_tmp" "$work/www/big.bin"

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
many=$(urlenc "$work/many")
t_qor_list=$(best curl -sf -o /dev/null -H "$auth" "$base/api/list?path=$many")
t_ls_list=$(best ls -l "$work/many")
rm -rf "$work/many"
stop_server

# ---- peak memory while 4 GiB move each way ----
start_server
truncate -s 4G "$work/www/huge.bin"
huge=$(urlenc "$work/www/huge.bin")
curl -sf -o /dev/null -H "$auth" "$base/api/file?path=$huge"
curl -sf -o /dev/null -T "$work/www/huge.bin" -H "$auth" "$base/api/file?path=$(urlenc "$work/up/huge.bin")"
hwm_kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
stop_server
rm -rf "$work/www/huge.bin" "$work/up"

echo "cores $cores, $rounds rounds of GET and PUT (ranges), best of $runs for the rest"
printf '%-44s %sx (goal >= 1.0)\n' "GET 1 GiB, one connection (qor vs nginx)" "$(range "${get_ratios[@]}")"
printf '%-44s %sx the time (goal <= 1.1)\n' "PUT 1 GiB, curl -T (qor vs discarding floor)" \
  "$(range "${floor_ratios[@]}")"
printf '%-44s %sx (goal >= 1.0)\n' "PUT 1 GiB, curl -T (qor vs nginx WebDAV)" "$(range "${dav_ratios[@]}")"
printf '%-44s %sx (goal >= 0.8)\n' "PUT 1 GiB (qor vs cp)" "$(range "${cp_ratios[@]}")"
printf '%-44s %8s s  vs %8s s  ratio %sx (goal <= 1.2)\n' "copy 10,000 x 4 KiB (qor vs cp -r)" \
  "$t_qor_copy" "$t_cp_copy" "$(ratio "$t_qor_copy" "$t_cp_copy")"
printf '%-44s %8s s  vs %8s s  ratio %sx (goal <= 1.5)\n' "list 100,000 entries (qor vs ls -l)" \
  "$t_qor_list" "$t_ls_list" "$(ratio "$t_qor_list" "$t_ls_list")"
printf '%-44s %8s MiB (goal <= 50)\n' "peak memory moving 4 GiB each way" "$((hwm_kib / 1024))"
