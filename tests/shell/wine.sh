#!/usr/bin/env bash
# Desktop tests of qor.exe under Wine, on Xvfb with openbox. Wine shows tray icons in a window of
# its own ("Wine System Tray") when the display has no tray, and the cases click that. Each case
# has a display and a network namespace of its own; the Wine prefix is the build's (made by
# scripts/windows.sh), and its Wine server is stopped after every case, since Wine's desktop
# process stays bound to the display it started on.
#   tests/shell/wine.sh WIN_BUILD_DIR [CASE...]   (cases: unit held_port no_appdata window
#                                                  "hidden --hidden" "hidden --minimized")
# Wine sets APPDATA from its own profile, so the logs are in the prefix's roaming folder.
set -uo pipefail

build=$(cd "${1:?usage: tests/shell/wine.sh WIN_BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
qor=$build/qor.exe
art=$build/shell-artifacts
work=$(mktemp -d /tmp/qor-wine-shell.XXXXXX)
mkdir -p "$art"
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
roaming=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming
start_timeout=40

. "$here/lib.sh"

# The logs go with the case's folder, for a look with QOR_SHELL_KEEP=1.
before_teardown() {
  "$wineserver" -k 2>/dev/null
  [ -n "${dir:-}" ] && cp "$roaming"/qor_*.log "$dir"/ 2>/dev/null
  return 0
}

# A fresh start: no logs or data folder of an earlier case, and no Wine process on another display.
fresh() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -rf "$roaming/com.qor.tessel" "$roaming"/qor_*.log
}
# Every case starts on a fresh Wine.
case_ready() { fresh; }

launch() { # output name, program arguments...; sets qpid
  local name=$1
  shift
  ip netns exec "$case_ns" env DISPLAY="$disp" "$wine" "$qor" "$@" >"$dir/$name.out" 2>&1 &
  qpid=$!
  case_pids+=("$qpid")
}

token() { cat "$roaming/com.qor.tessel/token"; }
setup_done() { grep -q '웹뷰 윈도우 빌드 완료' "$roaming/qor_start.log" 2>/dev/null; }

main_win() { xdo search --name "^$title\$" 2>/dev/null | head -1; }
hidden() { local w=$(main_win); [ -n "$w" ] && ! DISPLAY=$disp xwininfo -id "$w" | grep -q IsViewable; }

# Wine's tray window, moved where no other window covers it; its first icon sits at its top left.
tray_win() { xdo search --name '^Wine System Tray$' 2>/dev/null | head -1; }
tray_ready() {
  local t=$(tray_win)
  [ -n "$t" ] || return 1
  xdo windowmove "$t" 1200 900
  sleep 0.5
}
tray_at() { # prints the x and y of the first icon's middle
  DISPLAY=$disp xwininfo -id "$(tray_win)" |
    awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x + 9, y + 9}'
}
tray_click() { # button
  local xy
  read -r -a xy <<<"$(tray_at)"
  xdo mousemove "${xy[0]}" "${xy[1]}" sleep 0.2 click "$1"
}
# The open popup menu of qor.exe, as "x y width height".
menu_geometry() {
  DISPLAY=$disp xwininfo -root -tree |
    awk '/\(has no name\): \("qor.exe" "qor.exe"\)/ && $0 !~ / 1x1\+/ {
      split($(NF - 1), g, /[x+]/); print g[3], g[4], g[1], g[2]; exit }'
}
tray_menu() { # item position from 1
  local g
  tray_click 3
  wait_until 5 bash -c "[ -n \"\$(DISPLAY=$disp xwininfo -root -tree | grep '(has no name): (\"qor.exe\"' | grep -v ' 1x1+')\" ]"
  read -r -a g <<<"$(menu_geometry)"
  [ ${#g[@]} -eq 4 ] || return 1
  xdo mousemove $((g[0] + g[2] / 2)) $((g[1] + g[3] * (2 * $1 - 1) / 4)) sleep 0.3 click 1
}

# ---------------------------------------------------------------------------------------------
case_window() {
  case_up window notray || { check "display and namespace" false; return; }
  launch first
  local first=$qpid
  check "start log complete" wait_until $start_timeout setup_done
  check "start log lines" [ "$(cat "$roaming/qor_start.log")" = "$expected_start_log" ]
  check "window shown" wait_until $start_timeout viewable
  check "window inner size 1100x760" bash -c "DISPLAY=$disp xdotool getwindowgeometry $(main_win) | grep -q 'Geometry: 1100x760'"
  check "server answers" server_answers
  check "tray icon shown" wait_until 10 tray_ready
  DISPLAY=$disp import -window root "$art/wine-window.png" 2>/dev/null

  check_close_and_toggle "$first"

  tray_click 3
  sleep 0.5
  xdo key Escape
  sleep 0.5
  check "right click does not toggle" viewable

  minimize
  check "menu opens" tray_menu 1
  check "menu show restores a minimized window in front" wait_until 10 in_front

  # A second copy finds the port taken and ends; the first one goes on serving.
  launch second
  local second=$qpid
  wait_exit "$second" $start_timeout
  check "second launch exits 101 (got $rc)" [ "$rc" = 101 ]
  check "second launch panic log" grep -qF '포트 바인딩 실패' "$roaming/qor_panic.log"
  check "first copy still serves" server_answers

  check "menu opens again" tray_menu 2
  wait_exit "$first" 20
  check "menu quit exits 0 (got $rc)" [ "$rc" = 0 ]
  check "quit writes no run-result log" test ! -e "$roaming/qor_run_res.log"
  check "no token in logs or output" no_token_in "$roaming"/qor_*.log "$dir"/*.out
  teardown
}

case_hidden() { # flag
  case_up "hidden$1" notray || { check "display and namespace" false; return; }
  launch qor extra "$1"
  check "start log complete" wait_until $start_timeout setup_done
  check "tray icon shown" wait_until 10 tray_ready
  check "window starts hidden" hidden
  tray_click 1
  check "tray click shows it" wait_until 10 in_front
  teardown
}

# Wine's profile sets APPDATA, and cmd can only remove it (an empty value cannot be set there):
# without it the logs go to the current folder.
case_no_appdata() {
  case_up no_appdata notray || { check "display and namespace" false; return; }
  mkdir -p "$dir/cwd"
  # Wine joins the arguments into one command line for cmd, quoting only those with spaces.
  (cd "$dir/cwd" && exec ip netns exec "$case_ns" env DISPLAY="$disp" "$wine" cmd /c \
    set 'APPDATA=&&' "Z:${qor//\//\\}" --hidden >"$dir/qor.out" 2>&1) &
  case_pids+=($!)
  check "start log complete in the current folder" \
    wait_until $start_timeout grep -qs '웹뷰 윈도우 빌드 완료' "$dir/cwd/qor_start.log"
  check "nothing in the roaming folder" test ! -e "$roaming/qor_start.log"
  teardown
}

case_held_port() {
  case_up held notray || { check "display and namespace" false; return; }
  check_held_port_start
  # The roaming known folder, with the backslashes doubled.
  check "start log holds the dir line" [ "$(cat "$roaming/qor_start.log")" = \
    "dir: \"C:\\\\users\\\\$(id -un)\\\\AppData\\\\Roaming\\\\com.qor.tessel\"" ]
  check "panic log" grep -qzP '^Panic: panicked at src/[a-z0-9_/]+\.cpp:\d+:\d+:\n.*포트 바인딩 실패\n$' \
    "$roaming/qor_panic.log"
  check "no window" test -z "$(main_win)"
  teardown
}

case_unit() {
  if [ ! -f "$build/shell_tests.exe" ]; then
    echo "shell_tests.exe not built in $build; skipping the unit cases"
    return
  fi
  fresh
  unit_cases "$wine" "$build/shell_tests.exe"
}

if [ ! -f "$qor" ] || [ ! -x "$wine" ]; then
  echo "no $qor, or no Wine at $wine"
  exit 1
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "no Wine prefix at $WINEPREFIX (scripts/windows.sh makes it)"; exit 1; }
shift
run_cases "$@" -- unit held_port no_appdata "hidden --hidden" "hidden --minimized" window
fresh
echo "wine shell: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
