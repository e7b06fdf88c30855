#!/usr/bin/env bash
# Desktop tests of the qor program under Xvfb with openbox and a trayer tray at the top edge. Each
# case has a display and a network namespace of its own, so port 8765 is its own too.
#   tests/shell/run.sh BUILD_DIR [CASE...]   (cases: unit no_display held_port window
#                                             "hidden --hidden" "hidden --minimized")
# Screenshots are left in BUILD_DIR/shell-artifacts.
set -uo pipefail

build=$(cd "${1:?usage: tests/shell/run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
qor=$build/qor
art=$build/shell-artifacts
work=$(mktemp -d /tmp/qor-shell.XXXXXX)
mkdir -p "$art"
export ASAN_OPTIONS=detect_leaks=0 # GTK keeps its memory to the end on purpose
export NO_AT_BRIDGE=1              # no accessibility bus to wait for
start_timeout=40 # seconds; the sanitizer build on two cores is slow to start WebKit

. "$here/lib.sh"

launch() { # output name, program arguments...; sets qpid
  local name=$1
  shift
  ip netns exec "$case_ns" env DISPLAY="${disp:-}" HOME="$dir/home" XDG_DATA_HOME="$dir/data" \
    APPDATA="$dir/logs" "$qor" "$@" >"$dir/$name.out" 2>&1 &
  qpid=$!
  case_pids+=("$qpid")
}

token() { cat "$dir/data/com.qor.tessel/token"; }
setup_done() { grep -q '웹뷰 윈도우 빌드 완료' "$1" 2>/dev/null; }

# The main window's id while the window manager has it mapped (hidden windows are withdrawn).
main_win() { wm -l | grep -F " $title" | grep -v ' panel$' | cut -d' ' -f1 | head -1; }
hidden() { [ -z "$(main_win)" ]; }
tray_embedded() { [ "$(wm -lG | grep ' panel$' | awk '{print $5}')" -ge 16 ] 2>/dev/null; }

tray_click() { xdo mousemove 16 16 click "$1"; } # button
tray_menu() { # item position from 1
  local before
  before=$(xdo search --onlyvisible --classname qor 2>/dev/null | wc -l)
  tray_click 3
  wait_until 5 bash -c "[ \$(DISPLAY=$disp xdotool search --onlyvisible --classname qor | wc -l) -gt $before ]"
  for ((i = 0; i < $1; i++)); do xdo key Down; done
  xdo key Return
}

# ---------------------------------------------------------------------------------------------
case_window() {
  case_up window || { check "display and namespace" false; return; }
  # Started straight, not through in_ns, so that $! is the sniffer itself and the case ends it.
  ip netns exec "$case_ns" python3 -u "$here/sniff.py" >"$dir/sniff.txt" 2>&1 &
  case_pids+=($!)
  wait_until 10 grep -sq ready "$dir/sniff.txt"
  launch first
  local first=$qpid
  check "start log complete" wait_until $start_timeout setup_done "$dir/logs/qor_start.log"
  check "start log lines" [ "$(cat "$dir/logs/qor_start.log")" = "$expected_start_log" ]
  check "window shown" wait_until $start_timeout viewable
  check "window size 1100x760" bash -c "DISPLAY=$disp xdotool getwindowgeometry $(main_win) | grep -q 'Geometry: 1100x760'"
  check "page loaded with the token" wait_until $start_timeout \
    grep -qF "request GET /?token=$(token) HTTP/1.1" "$dir/sniff.txt"
  check "page answered 200" wait_until 10 bash -c "grep -A1 -F 'request GET /?token=' '$dir/sniff.txt' | grep -q 'answer HTTP/1.1 200'"
  check "server answers" server_answers
  check "only the program holds the listener" \
    bash -c "ip netns exec $case_ns ss -tlnpH 'sport = :8765' | grep -q 'users:((\"qor\",pid=[0-9]*,fd=[0-9]*))$'"
  sleep 1
  DISPLAY=$disp import -window root "$art/window.png" 2>/dev/null

  check_close_and_toggle "$first"

  tray_click 3
  sleep 0.5
  xdo key Escape
  check "right click does not toggle" wait_until 5 viewable

  minimize
  tray_menu 1
  check "menu show restores a minimized window in front" wait_until 10 in_front
  sleep 1 # the window manager's restore animation
  DISPLAY=$disp import -window root "$art/window-restored.png" 2>/dev/null

  # A second copy finds the port taken and ends; the first one goes on serving.
  mkdir -p "$dir/logs2"
  ip netns exec "$case_ns" env DISPLAY="$disp" HOME="$dir/home" XDG_DATA_HOME="$dir/data" \
    APPDATA="$dir/logs2" "$qor" >"$dir/second.out" 2>&1 &
  local second=$!
  case_pids+=("$second")
  wait_exit "$second" $start_timeout
  check "second launch exits 101 (got $rc)" [ "$rc" = 101 ]
  check "second launch panic log" grep -qF '포트 바인딩 실패' "$dir/logs2/qor_panic.log"
  check "first copy still serves" server_answers
  check "first copy keeps its window" in_front

  tray_menu 2
  wait_exit "$first" 20
  check "menu quit exits 0 (got $rc)" [ "$rc" = 0 ]
  check "quit writes no run-result log" test ! -e "$dir/logs/qor_run_res.log"

  # Quitting leaves the page's connection in TIME_WAIT on port 8765; a new start binds all the same.
  in_ns ss -tan state time-wait | grep -q ':8765 ' || echo "[$case] note: no TIME_WAIT entry left"
  rm -f "$dir/logs/qor_start.log"
  launch third --hidden
  check "restart right after quitting binds" wait_until $start_timeout setup_done "$dir/logs/qor_start.log"
  kill "$qpid"
  check "no token in logs or output" no_token_in "$dir/logs" "$dir/logs2" "$dir"/*.out
  check "no copy of the token in web caches" \
    bash -c "! grep -rlF '$(token)' '$dir/home' '$dir/data' | grep -v '/com.qor.tessel/token$'"
  teardown
}

# Both start hidden, and both log to the current folder: one with APPDATA empty, one without it.
case_hidden() { # flag
  case_up "hidden$1" || { check "display and namespace" false; return; }
  local appdata=(APPDATA=)
  [ "$1" = --minimized ] && appdata=(-u APPDATA)
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && exec ip netns exec "$case_ns" env "${appdata[@]}" DISPLAY="$disp" \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" "$qor" extra "$1" >"$dir/qor.out" 2>&1) &
  qpid=$!
  case_pids+=("$qpid")
  check "start log complete in the current folder" \
    wait_until $start_timeout setup_done "$dir/cwd/qor_start.log"
  check "tray icon embedded" wait_until 10 tray_embedded
  sleep 0.5
  check "window starts hidden" hidden
  tray_click 1
  check "tray click shows it" wait_until $start_timeout in_front
  check "no token in logs" no_token_in "$dir/cwd" "$dir/qor.out"
  teardown
}

case_held_port() {
  case_up held || { check "display and namespace" false; return; }
  check_held_port_start
  check "start log holds the dir line" \
    [ "$(cat "$dir/logs/qor_start.log")" = "dir: \"$dir/data/com.qor.tessel\"" ]
  check "panic log" grep -qzP '^Panic: panicked at src/[a-z_/]+\.cpp:\d+:\d+:\n.*포트 바인딩 실패\n$' \
    "$dir/logs/qor_panic.log"
  check "no window" hidden
  check "no token in logs" no_token_in "$dir/logs" "$dir/qor.out"
  teardown
}

case_no_display() {
  case_up nodisplay nodisplay || { check "namespace" false; return; }
  disp=""
  ip netns exec "$case_ns" env -u DISPLAY HOME="$dir/home" XDG_DATA_HOME="$dir/data" \
    APPDATA="$dir/logs" "$qor" >"$dir/qor.out" 2>&1 &
  qpid=$!
  case_pids+=("$qpid")
  wait_exit "$qpid" 20
  check "failed build exits 0 (got $rc)" [ "$rc" = 0 ]
  check "run-result log" grep -qzP '^run 종료 결과: Err\(.+\)\n$' "$dir/logs/qor_run_res.log"
  check "no setup step" test ! -e "$dir/logs/qor_start.log"
  teardown
}

case_unit() {
  if [ ! -x "$build/shell_tests" ]; then
    echo "shell_tests not built in $build; skipping the unit cases"
    return
  fi
  unit_cases "$build/shell_tests"
}

if [ ! -x "$qor" ]; then
  echo "no program at $qor"
  exit 1
fi
shift
run_cases "$@" -- unit no_display held_port "hidden --hidden" "hidden --minimized" window

echo "shell: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
