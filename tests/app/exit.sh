# Sourced by the app tests: waits up to `limit` seconds for the program (pid) to end after its window was closed,
# prints its log, and fails unless it ended with status 0 saying "App exit successfully".
. "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
expect_clean_exit() {
  local pid=$1 log=$2 limit=$3 status
  if ! await_exit "$pid" "$limit"; then echo "FAIL: still running after the close"; kill "$pid"; exit 1; fi
  wait "$pid"
  status=$?
  cat "$log"
  [ $status = 0 ] || { echo "FAIL: status $status"; exit 1; }
  grep -q "App exit successfully" "$log" || { echo "FAIL: no App exit successfully"; exit 1; }
}
