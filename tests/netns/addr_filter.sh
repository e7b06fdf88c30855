#!/usr/bin/env bash
# The address filter seen from real private-network addresses: a server in a network namespace of
# its own, one client host in 100.64.0.0/10 (allowed) and one in 192.0.2.0/24 (refused), each on a
# veth pair. Skips when namespaces cannot be made here.
set -u
server_bin=$(realpath "${1:?usage: addr_filter.sh path/to/qor-server}")
ns_srv=qor-t-srv-$$ ns_ok=qor-t-ok-$$ ns_bad=qor-t-bad-$$
token=netns-test-token-0123456789
pid=

cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  for ns in $ns_srv $ns_ok $ns_bad; do ip netns del "$ns" 2>/dev/null; done
}
trap cleanup EXIT

if ! command -v ip >/dev/null || ! ip netns add "$ns_srv" 2>/dev/null; then
  echo "SKIP: network namespaces cannot be made here"
  exit 0
fi
set -e
ip netns add "$ns_ok"
ip netns add "$ns_bad"
ip -n "$ns_srv" link set lo up
setup_pair() { # client ns, server addr, client addr, name
  local a=qs$4$$ b=qc$4$$
  ip link add "$a" type veth peer name "$b"
  ip link set "$a" netns "$ns_srv"
  ip link set "$b" netns "$1"
  ip -n "$ns_srv" addr add "$2/24" dev "$a"
  ip -n "$1" addr add "$3/24" dev "$b"
  ip -n "$ns_srv" link set "$a" up
  ip -n "$1" link set "$b" up
  ip -n "$1" link set lo up
}
setup_pair "$ns_ok" 100.64.7.1 100.64.7.2 a
setup_pair "$ns_bad" 192.0.2.1 192.0.2.2 b

out=$(mktemp)
# A descriptor limit of 1024 (soft and hard), as on many systems, and a short time for the heads
# of refused addresses.
QOR_TOKEN=$token QOR_REFUSED_TIMEOUT_MS=1500 ip netns exec "$ns_srv" \
  bash -c 'ulimit -n 1024 && exec "$0" --listen 0.0.0.0:0 --no-data-dir' "$server_bin" >"$out" &
pid=$!
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$out")
rm -f "$out"
[ -n "$port" ] || { echo "FAIL: server did not start"; exit 1; }

passed=0 failed=0
check() { # name, expected status, ns, url
  local got
  got=$(ip netns exec "$3" curl -s -o /dev/null -w '%{http_code}' -m 5 \
    -H "Authorization: Bearer $token" "$4" || true)
  if [ "$got" = "$2" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $1: expected $2, got $got"
    failed=$((failed + 1))
  fi
}
check "tailscale-range client" 200 "$ns_ok" "http://100.64.7.1:$port/api/info"
check "outside client" 403 "$ns_bad" "http://192.0.2.1:$port/api/info"
check "outside client, page" 403 "$ns_bad" "http://192.0.2.1:$port/"
body=$(ip netns exec "$ns_bad" curl -s -m 5 "http://192.0.2.1:$port/api/info" || true)
if [ "$body" = "허용되지 않은 주소(Tailscale/루프백만 허용)" ]; then
  passed=$((passed + 1))
else
  echo "FAIL: refusal text: $body"
  failed=$((failed + 1))
fi

# Connections from a refused address: closed after their 403, closed without an answer when no
# head comes, and never in the way of allowed clients, even a thousand and more of them at once.
refused_out=$(ip netns exec "$ns_bad" python3 - "$port" "$token" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def closed_within(s, seconds):
    s.settimeout(seconds)
    try:
        while s.recv(65536):
            pass
        return True
    except OSError:
        return False
s = socket.create_connection(("192.0.2.1", port))
s.sendall(b"GET /api/info HTTP/1.1\r\nHost: x\r\n\r\n")
s.settimeout(5)
first = s.recv(65536)
print("answered-then-closed" if first.startswith(b"HTTP/1.1 403") and closed_within(s, 1) else "kept-open")
s = socket.create_connection(("192.0.2.1", port))
start = time.monotonic()
print("silent-closed" if closed_within(s, 6) and time.monotonic() - start < 5 else "silent-kept")
PY
)
for want in answered-then-closed silent-closed; do
  if grep -qx "$want" <<<"$refused_out"; then
    passed=$((passed + 1))
  else
    echo "FAIL: refused connection: expected $want, got: $refused_out"
    failed=$((failed + 1))
  fi
done

flood_ready=$(mktemp)
ip netns exec "$ns_bad" python3 - "$port" "$flood_ready" <<'PY' &
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
held = []
for _ in range(1100):
    try:
        held.append(socket.create_connection(("192.0.2.1", int(sys.argv[1])), timeout=5))
    except OSError:
        pass
open(sys.argv[2], "w").write(str(len(held)))
time.sleep(8)
PY
flood_pid=$!
for _ in $(seq 100); do [ -s "$flood_ready" ] && break; sleep 0.1; done
echo "holding $(cat "$flood_ready" 2>/dev/null || echo 0) idle connections from the refused address"
check "tailscale-range client during the flood" 200 "$ns_ok" "http://100.64.7.1:$port/api/info"
check "loopback client during the flood" 200 "$ns_srv" "http://127.0.0.1:$port/api/info"
kill "$flood_pid" 2>/dev/null || true
wait "$flood_pid" 2>/dev/null || true
rm -f "$flood_ready"

echo "addr_filter: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
