#!/usr/bin/env bash
# Sets up, builds and runs every test suite: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the address-filter test in network namespaces, and a short
# fuzz run. Fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build test

jobs=$(nproc)
failed=0

build() { # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
}

run_ctest() { # dir, label
  echo "== $2 =="
  if ! ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600; then
    failed=1
  fi
}

build build
run_ctest build "tests"

build build-asan -DQOR_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan "tests under ASan+UBSan"

echo "== address filter from private-network addresses =="
if ! tests/netns/addr_filter.sh build/qor-server; then failed=1; fi

echo "== short fuzz run =="
if ! scripts/fuzz.sh "${QOR_FUZZ_SECONDS:-20}"; then failed=1; fi

if [ "$failed" -ne 0 ]; then
  echo "some test suites FAILED"
  exit 1
fi
echo "all test suites passed"
