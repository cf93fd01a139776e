#!/usr/bin/env bash
# Runs a command with a display.
#
#   tests/xvfb-run.sh CMD ARGS...
#       DISPLAY already set: runs CMD as it is; otherwise on a private Xvfb server (1280x720x24), or plainly
#       when Xvfb is not installed (GUI tests then skip themselves).
#   tests/xvfb-run.sh --screen WxHxD [SERVER ARGS... --] CMD ARGS...
#       always on a private server of that size (e.g. "--screen 1024x768x24 -extension RANDR -- CMD"): tests
#       that inject input, need the focus or a screen size stay independent under ctest -j. When no server
#       starts it prints a SKIP line and exits 77 (the GUI tests' skip code).
#
# Xvfb picks a free display number itself (-displayfd), so parallel runs do not collide. The private servers start
# with the keys' auto-repeat off (-r): xdotool holds each key it types from one request to the next, and on a
# loaded host a pause of more than the repeat delay (660 ms) between its press and its release would type the key
# again. A test of the program's own repeat handling turns it on for its server.
# They never reset (-noreset): a server resets when its last client leaves, and the reset drops every connection
# it has taken in but not yet set up, so a program opening the display just as a test's xdotool call ends got
# "cannot open the X display" (the app tests ask xdotool over and over while the program starts). Each reset also
# compiles the keymap again, which slows every such call many times over on a loaded host.
# When the command fails, the server's log is shown, and whether the server was still running.
set -euo pipefail
# GTK's accessibility bridge asks for the session bus when the dialogs start; on a test machine there is none,
# and libdbus then forks a bus launcher from the threaded program, a child that the address sanitizer's
# allocator can leave waiting forever on a lock some other thread held at the fork.
export NO_AT_BRIDGE=1
# The sanitizer build's allocator gives memory that has left its quarantine back to the system every five seconds,
# and the program then takes the same pages from the system again: on a host where each first touch of a page
# costs 15 us, about a tenth of a GUI test's processor time. The checks are the same either way. (A setting of the
# caller's own comes after this one and wins.)
export ASAN_OPTIONS="allocator_release_to_os_interval_ms=-1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
screen=1280x720x24
private=0
server=()
if [ "${1:-}" = "--screen" ]; then
  private=1
  screen=$2
  shift 2
  for a in "$@"; do
    if [ "$a" = "--" ]; then
      while [ "$1" != "--" ]; do server+=("$1"); shift; done
      shift
      break
    fi
  done
fi
if [ $private = 0 ] && { [ -n "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null 2>&1; }; then
  exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "xvfb-run.sh: SKIP: Xvfb is not installed" >&2
  exit 77
fi
dir=$(mktemp -d)
xvfb=""
# The trap must not turn a skip (77) or the command's own status into another: nothing in it may fail.
trap 'set +e; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
# (the command's failure: the server's state and log, to tell a display that went away from a program's fault)
server_report() {
  local state="still running"
  kill -0 "$xvfb" 2>/dev/null || state="gone"
  echo "xvfb-run.sh: the command ended with status $1; Xvfb on :$n (pid $xvfb) $state; its log:" >&2
  tail -c 2000 "$dir/log" >&2
}
# Starts a server and reads its display number; on a busy machine a first start can be slow or fail, so a server
# that does not answer is stopped and one more is tried before the run is skipped.
start_server() {
  rm -f "$dir/fd"
  mkfifo "$dir/fd"
  Xvfb -displayfd 9 -screen 0 "$screen" -nolisten tcp -noreset -r ${server[@]+"${server[@]}"} 9>"$dir/fd" 2>"$dir/log" &
  xvfb=$!
  if read -r -t "${KVO_XVFB_TIMEOUT:-30}" n <"$dir/fd" && [ -n "$n" ]; then
    return 0
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  return 1
}
if ! start_server && ! start_server; then
  echo "xvfb-run.sh: SKIP: Xvfb did not start: $(head -c 300 "$dir/log")" >&2
  exit 77
fi
export DISPLAY=":$n"
set +e
"$@"
status=$?
set -e
if [ $status != 0 ] && [ $status != 77 ]; then server_report $status || true; fi
exit $status
