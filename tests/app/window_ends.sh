#!/usr/bin/env bash
# The standalone emulation window ended from outside and restored from a bad saved position (on the display of
# tests/xvfb-run.sh, without a window manager):
#   - its X window destroyed by another client (xdotool windowclose): the window ends as a close;
#   - closed the moment its X window exists, before the program has shown it: it is never shown, and the
#     program ends;
#   - a saved position above and left of the screen ({x = -1, y = -20}): the window opens inside the screen.
# Each run ends with status 0 and "App exit successfully", and reports no X error, crash or sanitizer finding.
#   window_ends.sh KESTOVA WMCLOSE OUT-DIR
# With "dialog FIRST LAST" after the arguments, only this, in runs FIRST to LAST (the test run takes the twenty
# runs as four tests side by side): the X window destroyed while the Open dialog (Alt+O) is up, the machine
# drawing meanwhile; the dialog is cancelled and the window ends as a close.
set -u
prog=$1 wmclose=$2 out=$3 mode=${4:-} first=${5:-1} last=${6:-20}
mkdir -p "$out"
fail=0
home=""
. "$(dirname "$0")/wait.sh"
trap 'rm -rf "$home"' EXIT

start() { # name: starts the program in a fresh home, sets pid, log
  rm -rf "$home"
  home=$(mktemp -d)
  log="$out/window_ends_$1.log"
  if [ -n "${options:-}" ]; then
    mkdir -p "$home/.config/Kestova v2.x"
    printf '%s' "$options" > "$home/.config/Kestova v2.x/options.lson"
  fi
  HOME=$home XDG_DATA_HOME=$home/.local/share KVO_AUDIO_DRIVER=null "$prog" -nc -noshader -b zx48k > "$log" 2>&1 &
  pid=$!
}

finish() { # name: waits for the program to end and checks how it ended
  local name=$1
  # (a generous bound: the leak checker of a sanitizer build symbolises its report at exit, which takes long on a
  # loaded machine)
  if ! await_exit $pid 150; then
    echo "FAIL $name: still running 150 s after the window ended"
    kill -9 $pid
    wait $pid 2>/dev/null
    fail=1
    return
  fi
  wait $pid
  local status=$?
  if [ $status != 0 ]; then echo "FAIL $name: status $status"; fail=1; fi
  if ! grep -q "App exit successfully" "$log"; then echo "FAIL $name: no \"App exit successfully\""; fail=1; fi
  if grep -E -q "X error|ERROR|AddressSanitizer|runtime error|LeakSanitizer|free\(\)" "$log"; then
    echo "FAIL $name: reported errors:"
    grep -E "X error|ERROR|AddressSanitizer|runtime error|LeakSanitizer|free\(\)" "$log" | head -5
    fail=1
  fi
}

visible() { find_window '^KVO Emu Window$' --onlyvisible; }

if [ "$mode" = dialog ]; then
  for run in $(seq "$first" "$last"); do
    options="" start "dialog_$run"
    wid=$(visible)
    if [ -z "$wid" ]; then echo "FAIL dialog $run: no window"; cat "$log"; exit 1; fi
    # Alt+O until the dialog is up (the window takes its keys once its first frames are drawn), a minute at most.
    dialog=""
    for _ in $(seq 20); do
      xdotool windowfocus --sync "$wid" key alt+o 2>/dev/null
      dialog=$(timeout 3 xdotool search --sync --onlyvisible --name '^Open File$' | head -1)
      [ -n "$dialog" ] && break
    done
    if [ -z "$dialog" ]; then echo "FAIL dialog $run: no Open dialog"; kill -9 $pid; cat "$log"; exit 1; fi
    xdotool windowclose "$wid"
    finish "dialog $run"
    [ $fail = 0 ] || { cat "$log"; exit 1; }
  done
  echo "window_ends dialog: runs $first to $last passed"
  exit 0
fi

# Destroyed from outside while the machine runs and the window draws.
options="" start destroyed
wid=$(visible)
if [ -z "$wid" ]; then echo "FAIL destroyed: no window"; cat "$log"; exit 1; fi
sleep 2
xdotool windowclose "$wid"
finish destroyed

# A close asked for as soon as the X window exists (the program has not shown it yet).
options="" start early
wid=$(find_window '^KVO Emu Window$')
if [ -z "$wid" ]; then echo "FAIL early: no window"; cat "$log"; exit 1; fi
"$wmclose" "$wid"
finish early

# A saved position off the top-left of the screen: the window opens inside it.
options='{boot = {w = 800, h = 600, x = -1, y = -20}}' start offscreen
wid=$(visible)
if [ -z "$wid" ]; then echo "FAIL offscreen: no window"; cat "$log"; exit 1; fi
geometry=$(xdotool getwindowgeometry --shell "$wid")
x=$(printf '%s\n' "$geometry" | sed -n 's/^X=//p') y=$(printf '%s\n' "$geometry" | sed -n 's/^Y=//p')
echo "offscreen: saved at (-1, -20), opened at ($x, $y)"
if [ "${x:--1}" -lt 0 ] || [ "${y:--1}" -lt 0 ]; then echo "FAIL offscreen: the window is off the screen"; fail=1; fi
sleep 1
"$wmclose" "$wid"
finish offscreen

[ $fail = 0 ] && echo "window_ends: all checks passed"
exit $fail
