# shellcheck shell=bash
# What every benchmark script begins with: it sources this file, which sets strict mode, moves to
# the repository's top folder and installs the packages the benchmarks need. Then the pieces they
# share: the build of what they measure, a scratch folder that goes away with them, qor-server and
# nginx on loopback, pinning to the measured cores, and ratios with their range over the rounds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh bench

# The measured cores (a taskset list) and the rounds of a comparison, as most scripts take them; a
# script with other defaults sets its own after sourcing this.
cores=${BENCH_CORES:-2-3}
rounds=${BENCH_ROUNDS:-5}

# The token of the servers started here; not a secret, they listen on loopback only.
token=bench-token-0123456789abcdef
auth="Authorization: Bearer $token"
server_pid= nginx_started=
bg_pids=() # further processes to stop on exit

# pin COMMAND...: COMMAND on the measured cores. A process whose pid is kept is started with
# taskset itself, so that $! is its own pid and not a subshell's.
pin() { taskset -c "$cores" "$@"; }

# configure FOLDER TYPE [CMAKE OPTION...]: a Ninja build of this tree in FOLDER.
configure() { cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$2" "${@:3}" >/dev/null; }
# build_targets FOLDER TARGET...
build_targets() { ninja -C "$1" "${@:2}" >/dev/null; }

# release_server: server_bin is QOR_SERVER when given, else a Release qor-server built in
# BUILD_DIR (build-bench).
release_server() {
  server_bin=${QOR_SERVER:-}
  [ -z "$server_bin" ] || return 0
  local dir=${BUILD_DIR:-build-bench}
  configure "$dir" Release -DQOR_TESTS=OFF
  build_targets "$dir" qor-server
  server_bin=$dir/qor-server
}

# scratch_dir [TEMPLATE]: work, a new folder (mktemp -d TEMPLATE), removed on exit after the
# processes started here are stopped.
scratch_dir() {
  work=$(mktemp -d "$@")
  trap stop_all EXIT
}
# disk_scratch NAME: a scratch folder in bench/out, on the disk the files live on (/tmp may be
# held in memory).
disk_scratch() {
  mkdir -p bench/out
  scratch_dir "$PWD/bench/out/$1.XXXXXX"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# listening_port OUT: the port of qor-server's "listening on" line in the file OUT, once it is
# there (up to 5 s); fails, saying so, when it does not come.
listening_port() {
  local port=
  for _ in $(seq 100); do grep -q listening "$1" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$1" 2>/dev/null)
  [ -n "$port" ] || { echo "qor-server did not start: $(cat "$1" 2>/dev/null)" >&2; return 1; }
  echo "$port"
}

# serve [OPTION...]: server_bin on a free port of 127.0.0.1, pinned, its output in $work/out;
# sets server_pid, port and base.
serve() {
  taskset -c "$cores" "$server_bin" --listen 127.0.0.1:0 "$@" >"$work/out" &
  server_pid=$!
  port=$(listening_port "$work/out")
  base=http://127.0.0.1:$port
}
# start_server: serve with the token above and no data folder.
start_server() { QOR_TOKEN=$token serve --no-data-dir; }
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

# start_nginx WORKERS CONNECTIONS: nginx, pinned, with WORKERS processes of CONNECTIONS each; the
# rest of its configuration (the http block and any other top-level lines) is read from the
# input. Its configuration, logs and pid file go in $work.
start_nginx() {
  mkdir -p "$work/logs"
  {
    echo "worker_processes $1;"
    echo "error_log $work/logs/error.log;"
    echo "pid $work/nginx.pid;"
    echo "events { worker_connections $2; }"
    cat
  } >"$work/nginx.conf"
  pin nginx -p "$work" -c "$work/nginx.conf"
  nginx_started=1
}
stop_nginx() {
  if [ -n "$nginx_started" ]; then
    nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
    nginx_started=
  fi
}

# dav_site PORT: nginx's http lines for a site on 127.0.0.1:PORT serving $work/www, with WebDAV
# PUT under /dav/ into $work/dav; request bodies wait in $work/dav_tmp, on the same disk.
dav_site() {
  cat <<CONF
  client_body_temp_path $work/dav_tmp;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    location /dav/ {
      root $work;
      dav_methods PUT;
      create_full_put_path on;
    }
  }
CONF
}

stop_bg() {
  local p
  for p in "${bg_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bg_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bg_pids=()
}
stop_all() {
  stop_server
  stop_bg
  stop_nginx
  rm -rf "$work"
}

urlenc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }

# wrk_rps WRK OPTION...: the requests per second of a pinned wrk run of $duration seconds.
wrk_rps() { pin wrk -d"${duration}s" "$@" | awk '/Requests\/sec/ {print $2}'; }

# ratio A B: A / B to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# range VALUE...: "lowest-highest" of the values, as they are written.
range() {
  printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'
}
