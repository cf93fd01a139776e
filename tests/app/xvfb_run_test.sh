#!/usr/bin/env bash
# tests/xvfb-run.sh with stand-in servers: a server that never answers is retried once and the run is skipped
# (77, not a failure), a server that fails once is retried, and the command's own status comes through.
set -u
wrapper=$(cd "$(dirname "$0")/.." && pwd)/xvfb-run.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
failed=0 passed=0

# A stand-in Xvfb whose behaviour comes from $tmp/mode: "silent" never writes a display number, "once" fails on
# its first start and answers on the second, "ok" answers at once. Each start is counted in $tmp/starts.
cat >"$tmp/bin/Xvfb" <<'SRV'
#!/usr/bin/env bash
echo x >>"$FAKE_DIR/starts"
mode=$(cat "$FAKE_DIR/mode")
starts=$(wc -l <"$FAKE_DIR/starts")
case "$mode" in
  silent) exec sleep 60 ;;
  ok) ;;
  once) if [ "$starts" -eq 1 ]; then echo "cannot open" >&2; exit 1; fi ;;
esac
echo 99 >&9
exec sleep 60
SRV
chmod +x "$tmp/bin/Xvfb"

check() { # name, mode, expected status, expected starts, command...
  local name=$1 mode=$2 want=$3 starts=$4
  shift 4
  echo "$mode" >"$tmp/mode"
  : >"$tmp/starts"
  PATH="$tmp/bin:$PATH" FAKE_DIR=$tmp KVO_XVFB_TIMEOUT=8 "$wrapper" --screen 640x480x24 "$@" >"$tmp/out" 2>&1
  local got=$? n
  n=$(wc -l <"$tmp/starts")
  if [ "$got" = "$want" ] && [ "$n" = "$starts" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: status $got (want $want), $n server starts (want $starts)"
    cat "$tmp/out"
  fi
}

check "no server: skipped after one retry" silent 77 2 true
check "server fails once: retried, command runs" once 0 2 sh -c '[ "$DISPLAY" = ":99" ]'
check "command status passed through" ok 3 1 sh -c 'exit 3'
check "command success" ok 0 1 true
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
