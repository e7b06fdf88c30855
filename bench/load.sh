#!/usr/bin/env bash
# GET /api/info from loopback with wrk (256 connections) while connections that serve nobody
# are held open: 5,000 idle and 500 slow ones (one byte a second) from an allowed address and
# 2,000 from a refused one, each kept at its number for the whole run (a closed one is opened
# again). Prints the requests served, the errors, the latencies and the server's memory (VmRSS)
# and open descriptors before, at the peak and after.
# Goals: no loopback request fails or takes over 1 s; after the load, RSS within 10 MiB of its
# start and the descriptors back to their start.
#
# Needs root for the network namespaces. BENCH_SECONDS (60) sets the length; QOR_BUILD_DIR picks
# the build. Not part of ./test.sh.
. "$(dirname "$0")/lib.sh"
build=${QOR_BUILD_DIR:-build}
configure "$build" RelWithDebInfo
build_targets "$build" qor-server
server_bin=$(realpath "$build/qor-server")

seconds=${BENCH_SECONDS:-60}
token=bench-token-0123456789abcdef
ns_srv=qor-load-srv-$$ ns_ok=qor-load-ok-$$ ns_bad=qor-load-bad-$$
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in $ns_srv $ns_ok $ns_bad; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_srv"
ip netns add "$ns_ok"
ip netns add "$ns_bad"
ip -n "$ns_srv" link set lo up
pair() { # client ns, server addr, client addr, name
  local a=ql$4$$ b=qk$4$$
  ip link add "$a" type veth peer name "$b"
  ip link set "$a" netns "$ns_srv"
  ip link set "$b" netns "$1"
  ip -n "$ns_srv" addr add "$2/24" dev "$a"
  ip -n "$1" addr add "$3/24" dev "$b"
  ip -n "$ns_srv" link set "$a" up
  ip -n "$1" link set "$b" up
  ip -n "$1" link set lo up
}
pair "$ns_ok" 100.64.9.1 100.64.9.2 a
pair "$ns_bad" 192.0.2.1 192.0.2.2 b

QOR_TOKEN=$token ip netns exec "$ns_srv" "$server_bin" --listen 0.0.0.0:0 --no-data-dir \
  >"$work/out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/out")
[ -n "$port" ] || { echo "server did not start"; cat "$work/out"; exit 1; }
server_pid=$(ip netns exec "$ns_srv" ss -Hltnp "sport = :$port" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }
fds() { ls "/proc/$server_pid/fd" | wc -l; }
warm() { # a short wrk run so that the threads and caches of the server have come up
  ip netns exec "$ns_srv" wrk -t4 -c256 -d3s -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/api/info" >/dev/null
}
warm
sleep 1
rss0=$(rss_kib) fds0=$(fds)

# Holders: keep `count` connections of one kind open until told to stop.
cat >"$work/hold.py" <<'PY'
import resource, selectors, socket, sys, time
host, port, count, kind, stop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
resource.setrlimit(resource.RLIMIT_NOFILE, (count + 1024, max(count + 1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
sel = selectors.DefaultSelector()
socks = set()
def open_one():
    try:
        s = socket.create_connection((host, port), timeout=2)
    except OSError:
        return
    s.setblocking(False)
    socks.add(s)
    sel.register(s, selectors.EVENT_READ)
reopened = 0
head = b"GET /api/info HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"a" * 100000
sent = {}
while True:
    try:
        open(stop).close()
        break
    except OSError:
        pass
    while len(socks) < count:
        open_one()
    for key, _ in sel.select(timeout=0.2):
        s = key.fileobj
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        if not data:
            sel.unregister(s)
            s.close()
            socks.discard(s)
            reopened += 1
    if kind == "slow":
        now = int(time.monotonic())
        for s in list(socks):
            if sent.get(s, (-1, 0))[0] != now:
                i = sent.get(s, (0, 0))[1]
                try:
                    s.send(head[i:i + 1])
                except OSError:
                    pass
                sent[s] = (now, i + 1)
for s in socks:
    s.close()
print(reopened)
PY
stop=$work/stop
ip netns exec "$ns_ok" python3 "$work/hold.py" 100.64.9.1 "$port" 5000 idle "$stop" >"$work/idle.out" &
pids+=($!)
ip netns exec "$ns_ok" python3 "$work/hold.py" 100.64.9.1 "$port" 500 slow "$stop" >"$work/slow.out" &
pids+=($!)
ip netns exec "$ns_bad" python3 "$work/hold.py" 192.0.2.1 "$port" 2000 idle "$stop" >"$work/refused.out" &
pids+=($!)
# Wait until the server holds them all.
for _ in $(seq 200); do [ "$(fds)" -ge $((fds0 + 7000)) ] && break; sleep 0.1; done

peak_rss=$rss0 peak_fds=$fds0
(
  while [ ! -e "$stop" ]; do
    echo "$(rss_kib) $(fds)"
    sleep 1
  done
) >"$work/samples" &
sampler=$!
held=$(fds)
ip netns exec "$ns_srv" wrk -t4 -c256 -d"${seconds}s" --timeout 1s --latency \
  -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/info" >"$work/wrk.out"
touch "$stop"
wait "$sampler" 2>/dev/null || true
while read -r r f; do
  [ "$r" -gt "$peak_rss" ] && peak_rss=$r
  [ "$f" -gt "$peak_fds" ] && peak_fds=$f
done <"$work/samples"
for p in "${pids[@]:1}"; do wait "$p" 2>/dev/null || true; done
pids=("${pids[0]}")
# The server notices the closed connections at once; give it a moment all the same.
sleep 3
warm
sleep 1
rss1=$(rss_kib) fds1=$(fds)

requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")
errors=$(awk '/Socket errors/ {print}' "$work/wrk.out")
non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.out")
p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.out")
max=$(awk '/Latency/ && !/Distribution/ {print $4; exit}' "$work/wrk.out")
echo "held during the run: $held descriptors (5,000 idle + 500 slow allowed, 2,000 refused)"
echo "reopened by the holders: idle $(cat "$work/idle.out"), slow $(cat "$work/slow.out"), refused $(cat "$work/refused.out")"
echo "wrk, ${seconds} s, 256 connections on loopback: $requests requests, $rps req/s"
echo "errors: ${errors:-none}; non-2xx: ${non2xx:-0}; p99 $p99; max $max"
echo "VmRSS: before $((rss0 / 1024)) MiB, peak $((peak_rss / 1024)) MiB, after $((rss1 / 1024)) MiB (after - before: $(((rss1 - rss0) / 1024)) MiB)"
echo "descriptors: before $fds0, peak $peak_fds, after $fds1"
