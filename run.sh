#!/usr/bin/env bash
# Sets up, builds and starts Qor. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
exec build/qor-server "$@"
