#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for the given number of
# seconds (default 20), as many side by side as there are cores. A crash fails the run. For a long
# run: scripts/fuzz.sh 3600
#   scripts/fuzz.sh [--build-only | --no-build] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
run=1
case "${1:-}" in
  --build-only) run=0 && shift ;;
  --no-build) build=0 && shift ;;
esac
seconds=${1:-20}

if [ "$build" -eq 1 ]; then
  start=$SECONDS
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_FUZZ=ON -DQOR_UNITY=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  ninja -C build-fuzz -j "$(nproc)"
  echo "fuzz targets built in $((SECONDS - start)) s"
fi
[ "$run" -eq 1 ] || exit 0

# The targets share nothing, so as many run at once as there are cores, each with a core to
# itself for its whole time; each keeps its corpus and its log.
targets=()
for bin in build-fuzz/fuzz/fuzz_*; do
  [ -x "$bin" ] && targets+=("$bin")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in build-fuzz/fuzz" >&2; exit 1; }

fuzz_one() { # binary
  local name corpus seeds=()
  name=$(basename "$1")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/${name#fuzz_}" ] && seeds=("fuzz/seeds/${name#fuzz_}")
  "$1" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" \
    >"build-fuzz/$name.log" 2>&1
}

report() { # name, exit status
  local last
  if [ "$2" -eq 0 ]; then
    last=$(grep -Eo '#[0-9]+[[:space:]]+DONE[[:space:]]+cov: [0-9]+' "build-fuzz/$1.log" |
      tail -n 1 || true)
    echo "$1 passed: $last"
  else
    echo "$1 FAILED; see build-fuzz/$1.log"
    tail -n 40 "build-fuzz/$1.log"
    status=1
  fi
}

status=0
slots=$(nproc)
declare -A running=() # pid -> name
for bin in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$slots" ]; do
    for pid in "${!running[@]}"; do
      kill -0 "$pid" 2>/dev/null && continue
      rc=0
      wait "$pid" || rc=$?
      report "${running[$pid]}" "$rc"
      unset "running[$pid]"
    done
    sleep 0.2
  done
  echo "fuzzing $(basename "$bin") for ${seconds}s"
  fuzz_one "$bin" &
  running[$!]=$(basename "$bin")
done
for pid in "${!running[@]}"; do
  rc=0
  wait "$pid" || rc=$?
  report "${running[$pid]}" "$rc"
done
exit $status
