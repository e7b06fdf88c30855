#!/usr/bin/env bash
# Sets up, builds and starts Qor's desktop program. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; build/qor-server runs the server without a window" >&2
fi
exec build/qor "$@"
