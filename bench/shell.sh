#!/usr/bin/env bash
# The desktop program against Chromium showing the same page, on one Xvfb display:
#  - time from launch until the page shows its panes (the answer to its second /api/list request,
#    one per pane, as seen on the loopback interface);
#  - memory once idle with the page loaded: the proportional set size (PSS) of the process and all
#    its helpers (WebKit's web and network processes; Chromium's renderer, GPU and utility ones).
# Each run has a network namespace of its own. Chromium runs headless, as the project runs it
# everywhere, against qor-server started beforehand (its start is not counted).
# Xvfb has no GPU: WebKit composites through Mesa's software GL, which costs its web process about
# 100 MiB; Chromium runs with --disable-gpu and composites in software without GL.
# Usage: bench/shell.sh   (BENCH_RUNS=N runs each, default 5; QOR_BUILD_DIR, default build;
#                          BENCH_VERBOSE=1 lists each process's PSS)
. "$(dirname "$0")/lib.sh"
build=${QOR_BUILD_DIR:-build}
if [ "$build" = build ]; then
  configure build RelWithDebInfo
  build_targets build qor qor-server
fi
runs=${BENCH_RUNS:-5}
idle=3 # seconds of quiet before memory is read
work=$(mktemp -d /tmp/qor-bench-shell.XXXXXX)
export NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0
ns=""

stop_run() { # a run's processes (bg_pids) and its namespace
  stop_bg
  [ -z "$ns" ] || ip netns del "$ns" 2>/dev/null || true
  ns=""
}
display_pids=()
cleanup() {
  stop_run
  for p in "${display_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_until() { # seconds, command...
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x1000x24 3>"$work/display" 2>/dev/null &
display_pids+=($!)
wait_until 10 test -s "$work/display"
export DISPLAY=:$(cat "$work/display")
openbox --sm-disable >/dev/null 2>&1 &
display_pids+=($!)
wait_until 10 wmctrl -m >/dev/null 2>&1
trayer --edge top --align left --widthtype request --height 32 --SetDockType true \
  --expand false >/dev/null 2>&1 &
display_pids+=($!)
sleep 0.5

new_run() { # name; sets dir and ns, starts the sniffer
  dir=$work/$1
  mkdir -p "$dir"/{home,data,logs,profile}
  ns=qor-bench-$$-$1
  ip netns add "$ns"
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" python3 -u tests/shell/sniff.py >"$dir/sniff.txt" 2>&1 &
  bg_pids+=($!)
  wait_until 10 grep -sq ready "$dir/sniff.txt"
}

# Seconds from $1 (epoch seconds) until the answer that follows the second /api/list request.
panes_time() { # start, sniff file
  awk -v t0="$1" '
    / request GET \/api\/list/ { lists++ }
    lists >= 2 && / answer HTTP\/1.1 200/ { printf "%.3f\n", $1 - t0; exit }' "$2"
}
panes_shown() { [ -n "$(panes_time 0 "$1")" ]; }

tree_pss_kib() { # root pid: PSS of it and its descendants, in KiB
  local all=($1) frontier=($1) next p c
  while [ ${#frontier[@]} -gt 0 ]; do
    next=()
    for p in "${frontier[@]}"; do
      for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do next+=("$c"); done
    done
    all+=("${next[@]}")
    frontier=("${next[@]}")
  done
  for p in "${all[@]}"; do
    [ -z "${BENCH_VERBOSE:-}" ] || echo "  $(cat /proc/$p/comm 2>/dev/null) $(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null) KiB" >&2
    awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true
  done | awk '{ s += $1 } END { print s + 0 }'
}

# measured WHAT PID START TIMES MEMS: once WHAT shows the panes, the seconds since START go onto
# the array TIMES and, after the idle wait, the PSS of PID and its helpers onto MEMS.
measured() {
  local -n times=$4 mems=$5
  wait_until 60 panes_shown "$dir/sniff.txt" || { echo "$1: the panes never showed" >&2; exit 1; }
  times+=("$(panes_time "$3" "$dir/sniff.txt")")
  sleep "$idle"
  mems+=("$(tree_pss_kib "$2")")
}

qor_times=() qor_mem=() chr_times=() chr_mem=()

for ((r = 1; r <= runs; r++)); do
  new_run "qor$r"
  t0=$(date +%s.%N)
  ip netns exec "$ns" env HOME="$dir/home" XDG_DATA_HOME="$dir/data" APPDATA="$dir/logs" \
    "$build/qor" >"$dir/out" 2>&1 &
  bg_pids+=($!)
  measured qor $! "$t0" qor_times qor_mem
  stop_run

  new_run "chromium$r"
  ip netns exec "$ns" env HOME="$dir/home" XDG_DATA_HOME="$dir/data" APPDATA="$dir/logs" \
    "$build/qor-server" --listen 0.0.0.0:8765 --data-dir "$dir/data/com.qor.tessel" >"$dir/server.out" 2>&1 &
  bg_pids+=($!)
  wait_until 10 grep -sq listening "$dir/server.out" || { echo "qor-server did not start" >&2; exit 1; }
  token=$(cat "$dir/data/com.qor.tessel/token")
  t0=$(date +%s.%N)
  ip netns exec "$ns" env HOME="$dir/home" chromium --headless --no-sandbox --disable-gpu \
    --disable-background-networking --disable-component-update --disable-sync --no-first-run \
    --user-data-dir="$dir/profile" --window-size=1100,760 \
    --app="http://127.0.0.1:8765/?token=$token" >"$dir/chromium.out" 2>&1 &
  bg_pids+=($!)
  measured chromium $! "$t0" chr_times chr_mem
  stop_run
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
qt=$(median "${qor_times[@]}") ct=$(median "${chr_times[@]}")
qm=$(median "${qor_mem[@]}") cm=$(median "${chr_mem[@]}")
echo "desktop shell against Chromium, median of $runs runs"
printf '%-34s %12s %12s %8s\n' "" "qor" "chromium" "ratio"
printf '%-34s %12s %12s %8s\n' "launch to panes shown (s)" "$qt" "$ct" "$(ratio "$qt" "$ct")"
printf '%-34s %12s %12s %8s\n' "memory idle, page loaded (MiB PSS)" \
  "$(awk -v a="$qm" 'BEGIN { printf "%.1f", a / 1024 }')" \
  "$(awk -v a="$cm" 'BEGIN { printf "%.1f", a / 1024 }')" \
  "$(ratio "$qm" "$cm")"
echo "(ratio below 1: the shell is faster or smaller; no GPU on Xvfb, see the head of this script)"
