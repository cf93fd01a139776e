# Waits shared by the app tests (sourced). Each lasts up to a minute times KVO_TEST_TIME_SCALE: CI runs beside
# other work.
limit=$(awk -v s="${KVO_TEST_TIME_SCALE:-1}" 'BEGIN { print int(60 * (s > 0 ? s : 1)) }')

# nap SECONDS: sleeps without starting a process (a read with a time-out on a pipe nobody writes to). The waits
# below ask many times a second, and on this kind of host every process start costs hundreds of page faults.
[ -n "${nap_fd:-}" ] || exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

# find_window TITLE [xdotool search options]: the id of the first window whose title is TITLE (a regular
# expression), or nothing once the wait is over. xdotool ends at the first X error, which a window that goes
# while it walks the window tree gives it (the program's start makes and drops windows of its own), so the search
# is asked again rather than left to --sync.
find_window() {
  local title=$1 end=$((SECONDS + limit)) wid
  shift
  while [ $SECONDS -lt $end ]; do
    wid=$(xdotool search --limit 1 "$@" --name "$title" 2>/dev/null)
    if [ -n "$wid" ]; then echo "${wid%%$'\n'*}"; return; fi
    nap 0.05
  done
}

# await_exit PID SECONDS: waits until the process PID has ended, at most SECONDS; true when it has.
await_exit() {
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt $end ] || return 1
    nap 0.2
  done
}
