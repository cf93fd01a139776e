#!/usr/bin/env bash
# tests/xvfb-run.sh with stand-in servers: a server that never answers is retried once and the run is skipped
# (77, not a failure), a server that fails once is retried, and the command's own status comes through; and on a
# real server, a connection made as the last client leaves is kept.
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

# A real server keeps a connection it took in while its last set-up client left (a server reset would drop it, and
# a program starting beside a test's xdotool calls could not open the display).
if command -v Xvfb >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
  out=$("$wrapper" --screen 640x480x24 python3 - 2>&1 <<'PY'
import os, socket, struct, time
path = "/tmp/.X11-unix/X" + os.environ["DISPLAY"].lstrip(":")
def client():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.settimeout(60)
    return s
def setup(s):
    try:
        s.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        return "accepted" if s.recv(8)[:1] == b"\x01" else "refused or closed"
    except OSError as e:
        return "dropped (%s)" % e
first = client()
print("first:", setup(first))
second = client()      # connected, not yet set up
time.sleep(0.5)        # (the server takes the connection in)
first.close()
time.sleep(1)
print("second:", setup(second))
PY
)
  if [ "$out" = "first: accepted
second: accepted" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL a connection taken in while the last client left: $out"
  fi
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
