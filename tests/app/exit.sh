# Sourced by the app tests: waits up to `limit` seconds for the program (pid) to end after its window was closed,
# prints its log, and fails unless it ended with status 0 saying "App exit successfully".
expect_clean_exit() {
  local pid=$1 log=$2 limit=$3 deadline status
  deadline=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: still running after the close"; kill "$pid"; exit 1; fi
  wait "$pid"
  status=$?
  cat "$log"
  [ $status = 0 ] || { echo "FAIL: status $status"; exit 1; }
  grep -q "App exit successfully" "$log" || { echo "FAIL: no App exit successfully"; exit 1; }
}
