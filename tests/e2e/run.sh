#!/usr/bin/env bash
# The page's browser suite: real qor-servers (127.0.0.1 for the page, 127.0.0.2 as the peer),
# Debian's Chromium headless, Node's own test runner.
#   tests/e2e/run.sh SERVER_BIN [TEST_FILE...]
# Screenshots and logs go to $QOR_E2E_ARTIFACTS, by default $(dirname SERVER_BIN)/e2e-artifacts.
# ASAN_OPTIONS and friends are passed through to the servers as the caller set them.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: tests/e2e/run.sh SERVER_BIN [TEST_FILE...]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
server="$(realpath "$1")"
shift
artifacts="${QOR_E2E_ARTIFACTS:-$(dirname "$server")/e2e-artifacts}"
rm -rf "$artifacts"
mkdir -p "$artifacts"
artifacts="$(realpath "$artifacts")"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

# Every server the tests start leaves its pid here until it is stopped; whatever is left when the
# run ends (a test process that died, an interrupt) is ended by the trap. All temporary folders
# (data folders, pane folders, browser profiles) live under one scratch folder that the trap
# removes.
pids="$(mktemp -d)"
scratch="$(mktemp -d -t qor-e2e-run.XXXXXX)"
runner=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$runner" ] && kill -0 "$runner" 2>/dev/null; then
    kill -TERM -- "-$runner" 2>/dev/null || true
    sleep 1
    kill -KILL -- "-$runner" 2>/dev/null || true
  fi
  for f in "$pids"/*; do
    [ -e "$f" ] || continue
    kill -KILL "$(basename "$f")" 2>/dev/null || true
  done
  rm -rf "$pids" "$scratch"
  exit "$rc"
}
trap cleanup EXIT INT TERM

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=("$here"/*.test.mjs)
fi

export QOR_SERVER_BIN="$server" QOR_E2E_ARTIFACTS="$artifacts" QOR_E2E_PIDS="$pids" TMPDIR="$scratch"
# Its own process group, so that the trap can end the runner with everything it started.
set +e
setsid node --test --test-concurrency="${QOR_E2E_JOBS:-3}" --test-reporter=spec \
  --test-reporter-destination=stdout "${files[@]}" > >(tee "$artifacts/e2e.log") 2>&1 &
runner=$!
wait "$runner"
rc=$?
runner=""
set -e
echo "e2e artefacts: $artifacts"
exit "$rc"
