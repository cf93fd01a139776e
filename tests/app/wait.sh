# Waits shared by the app tests (sourced). Each lasts up to a minute times KVO_TEST_TIME_SCALE: CI runs beside
# other work.
limit=$(awk -v s="${KVO_TEST_TIME_SCALE:-1}" 'BEGIN { print int(60 * (s > 0 ? s : 1)) }')

# find_window TITLE [xdotool search options]: the id of the first window whose title is TITLE (a regular
# expression), or nothing once the wait is over. xdotool ends at the first X error, which a window that goes
# while it walks the window tree gives it (the program's start makes and drops windows of its own), so the search
# is asked again rather than left to --sync.
find_window() {
  local title=$1 end=$((SECONDS + limit)) wid
  shift
  while [ $SECONDS -lt $end ]; do
    wid=$(xdotool search "$@" --name "$title" 2>/dev/null | head -1)
    if [ -n "$wid" ]; then echo "$wid"; return; fi
    sleep 0.05
  done
}
