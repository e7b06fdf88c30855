# What the desktop suites share: checks, waits, a case's network namespace with a display, a
# window manager and (for the Linux suite) a tray, and the steps that both programs must pass the
# same way. Sourced by run.sh and wine.sh, which set `work` (a scratch folder) first and define
# what differs between them: `launch`, `token`, `main_win`, `hidden`, `tray_click` and
# `start_timeout`.

title='쿼르 · 테셀'
expected_start_log='포트 바인딩 성공, port: 8765
서버 spawn 완료
트레이 아이콘 존재: true
트레이 빌드 완료
웹뷰 윈도우 빌드 시작
웹뷰 윈도우 빌드 완료'

passed=0
failed=0
case_pids=()
case_ns=""
case=""

teardown() {
  local p
  # A suite's own clean-up first, while the case's processes still run (wine.sh stops Wine).
  declare -F before_teardown >/dev/null && before_teardown
  for p in "${case_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${case_pids[@]}"; do wait "$p" 2>/dev/null; done
  case_pids=()
  if [ -n "$case_ns" ]; then
    # A process that is still on its way out can keep the namespace busy for a moment.
    ip netns del "$case_ns" 2>/dev/null || { sleep 0.5 && ip netns del "$case_ns"; }
  fi
  case_ns=""
}
# QOR_SHELL_KEEP=1 keeps the cases' folders (logs, program output) for a look afterwards.
trap 'teardown; if [ -n "${QOR_SHELL_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi' EXIT

check() { # what, command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL [$case] $what"
  fi
}

wait_until() { # seconds, command...
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

wait_exit() { # pid, seconds; sets rc (124 when it had to be killed)
  if wait_until "$2" bash -c "! kill -0 $1 2>/dev/null"; then
    wait "$1"
    rc=$?
  else
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    rc=124
  fi
}

# A namespace, and unless "nodisplay" is given, a display with a window manager and, unless
# "notray" is given, a tray at the top left; then the suite's own `case_ready`, if it has one.
case_up() { # name [nodisplay|notray]
  case_start "$@" || return 1
  if declare -F case_ready >/dev/null; then case_ready; fi
  return 0
}

case_start() { # name [nodisplay|notray]
  case=$1
  dir=$work/$1
  mkdir -p "$dir"/{home,data,logs}
  case_ns=qor-shell-$$-$1
  ip netns add "$case_ns" && ip netns exec "$case_ns" ip link set lo up || {
    echo "[$case] no network namespace"
    return 1
  }
  [ "${2:-}" = nodisplay ] && return 0
  local try
  # A display that goes away under the window manager as it starts (seen now and then on a loaded
  # machine) is made afresh once.
  for try in 1 2; do
    start_display && break
    [ "$try" = 2 ] && return 1
  done
  [ "${2:-}" = notray ] && return 0
  for try in 1 2; do
    DISPLAY=$disp trayer --edge top --align left --widthtype request --height 32 \
      --SetDockType true --expand false >"$dir/trayer.log" 2>&1 &
    case_pids+=($!)
    wait_until 10 bash -c "DISPLAY=$disp wmctrl -l | grep -q ' panel$'" && return 0
    echo "[$case] trayer did not start (try $try): $(cat "$dir/trayer.log"); windows: $(wm -l)"
    kill "${case_pids[-1]}" 2>/dev/null
  done
  return 1
}

# Xvfb and openbox for the case; false, with both stopped again, when either did not come up.
start_display() {
  : >"$dir/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x1000x24 3>"$dir/display" 2>"$dir/xvfb.log" &
  local xvfb=$!
  case_pids+=($xvfb)
  wait_until 10 test -s "$dir/display" || {
    echo "[$case] Xvfb did not start: $(cat "$dir/xvfb.log")"
    kill "$xvfb" 2>/dev/null
    return 1
  }
  disp=:$(cat "$dir/display")
  DISPLAY=$disp openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  local wmpid=$!
  case_pids+=($wmpid)
  wait_until 10 wm -m >/dev/null 2>&1 && return 0
  echo "[$case] openbox did not start on $disp: $(cat "$dir/openbox.log"); Xvfb: $(cat "$dir/xvfb.log")"
  kill "$wmpid" "$xvfb" 2>/dev/null
  wait "$wmpid" "$xvfb" 2>/dev/null
  return 1
}

xdo() { DISPLAY=$disp xdotool "$@"; }
wm() { DISPLAY=$disp wmctrl "$@"; }
in_ns() { ip netns exec "$case_ns" "$@"; }

viewable() { local w=$(main_win); [ -n "$w" ] && DISPLAY=$disp xwininfo -id "$w" | grep -q IsViewable; }
# Shown, not minimized, and holding the focus.
in_front() { viewable && [ "$(xdo getactivewindow 2>/dev/null)" = "$(($(main_win)))" ]; }
minimize() {
  xdo windowminimize "$(main_win)"
  wait_until 10 bash -c "! DISPLAY=$disp xwininfo -id $(main_win) | grep -q IsViewable"
}

server_answers() { # GET /api/info with the token, from inside the namespace
  [ "$(in_ns curl -s -o /dev/null -m 5 -w '%{http_code}' -H "Authorization: Bearer $(token)" \
    http://127.0.0.1:8765/api/info)" = 200 ]
}
no_token_in() { ! grep -rsqF "$(token)" "$@"; }

# The close button hides the window and leaves the program serving; left clicks on the tray icon
# then toggle it, a minimized window counting as shown, so that it is hidden, not restored.
check_close_and_toggle() { # pid of the program
  wm -c "$title"
  check "close request hides" wait_until 10 hidden
  check "process stays after close" kill -0 "$1"
  check "server answers after close" server_answers

  tray_click 1
  check "tray click shows in front" wait_until 10 in_front
  tray_click 1
  check "tray click hides" wait_until 10 hidden
  tray_click 1
  wait_until 10 in_front
  minimize
  tray_click 1
  check "tray click hides a minimized window" wait_until 10 hidden
  tray_click 1
  check "next click restores it in front" wait_until 10 in_front
}

# With port 8765 held by another listener the program gives up after its attempts and ends with
# the panic exit code.
check_held_port_start() {
  in_ns python3 -c 'import socket, time
s = socket.socket(); s.bind(("0.0.0.0", 8765)); s.listen(); print("held", flush=True); time.sleep(600)' \
    >"$dir/holder.out" 2>&1 &
  case_pids+=($!)
  wait_until 10 grep -sq held "$dir/holder.out"
  local t0=$(date +%s%N)
  launch qor
  wait_exit "$qpid" $start_timeout
  local ms=$((($(date +%s%N) - t0) / 1000000))
  check "exit 101 (got $rc)" [ "$rc" = 101 ]
  # Five attempts with a pause of 300 ms after each.
  check "about 1.5 s of attempts (took ${ms} ms)" [ "$ms" -ge 1400 ]
}

# The cases named on the command line, or else the suite's own list.
run_cases() { # named case... -- default case...
  local named=() c
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    named+=("$1")
    shift
  done
  shift
  [ ${#named[@]} -eq 0 ] || set -- "${named[@]}"
  for c in "$@"; do
    # shellcheck disable=SC2086 # a case name may carry its argument
    case_$c
  done
}

# The shell's unit tests, then those that need a namespace of their own, each in one.
unit_cases() { # the test program's command
  case=unit
  check "unit tests" "$@" --gtest_brief=1
  local t names
  # Each binds the server's port for the rest of its process, so each runs in a process of its own.
  names=$("$@" --gtest_list_tests --gtest_filter='SetupInNetns.*' | sed -n 's/^  \([A-Za-z0-9_]*\).*/\1/p')
  [ -n "$names" ] || check "namespace cases listed" false
  for t in $names; do
    case_up "unit-$t" nodisplay || { check "namespace" false; continue; }
    check "$t" in_ns env QOR_SHELL_OWN_NETNS=1 "$@" --gtest_brief=1 \
      --gtest_filter="SetupInNetns.$t"
    teardown
  done
}
