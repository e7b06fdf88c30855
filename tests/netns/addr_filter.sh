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
QOR_TOKEN=$token ip netns exec "$ns_srv" "$server_bin" --listen 0.0.0.0:0 --no-data-dir >"$out" &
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
echo "addr_filter: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
