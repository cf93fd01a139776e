#!/usr/bin/env bash
# The program's command line, run as a user runs it (on the display of tests/xvfb-run.sh):
#   startup.sh KESTOVA
set -u
prog=$1
fail=0
check() { # name, expected status ("0" or "nonzero"), output, status, patterns...
  local name=$1 want=$2 out=$3 status=$4
  shift 4
  if [ "$want" = 0 ] && [ "$status" != 0 ]; then echo "FAIL $name: status $status"; fail=1; fi
  if [ "$want" = nonzero ] && [ "$status" = 0 ]; then echo "FAIL $name: status 0"; fail=1; fi
  for p in "$@"; do
    if ! printf '%s\n' "$out" | grep -qF -- "$p"; then echo "FAIL $name: no \"$p\""; fail=1; fi
  done
}
windows() { xdotool search --onlyvisible --name . 2>/dev/null | wc -l; }

before=$(windows)
out=$("$prog" -nc -li 2>&1); s=$?
check "-li" 0 "$out" $s "Kestova v2.1.2" "Available machines:" "             zx48k: Zx Spectrum 48k" \
  "       pentagon128: Zx Spectrum Pentagon 128" "App exit successfully"
[ "$(windows)" = "$before" ] || { echo "FAIL -li: a window stayed mapped"; fail=1; }

out=$("$prog" -nc -h 2>&1); s=$?
check "-h" 0 "$out" $s " -help (-h):" "Shows information about the available options." " -nocolor (-nc):" \
  " -list (-li):" " -boot (-b):" "EXAMPLE: Kestova -b cpc464 ;boots a temporal cpc464" " -noshader (-ns):"

out=$("$prog" -nc -b nosuch 2>&1); s=$?
check "-b nosuch" nonzero "$out" $s "Machine nosuch unknown." "Available machines:" "             zx16k: Zx Spectrum 16k"

# -nc: not one escape sequence, colour or reset, anywhere in the output
for a in -li -h; do
  out=$("$prog" -nc $a 2>&1)
  if printf '%s' "$out" | grep -q $'\e'; then echo "FAIL -nc $a: an escape sequence was printed"; fail=1; fi
done

# Help and the machine list need no display (none set, or one that cannot be opened); a window does.
for d in unset :987; do
  if [ $d = unset ]; then run=(env -u DISPLAY "$prog"); else run=(env DISPLAY=$d "$prog"); fi
  out=$("${run[@]}" -nc -li 2>&1); s=$?
  check "-li without a display ($d)" 0 "$out" $s "Available machines:" "             zx48k: Zx Spectrum 48k" \
    "App exit successfully"
  out=$("${run[@]}" -nc -h 2>&1); s=$?
  check "-h without a display ($d)" 0 "$out" $s " -list (-li):" "App exit successfully"
  out=$("${run[@]}" -nc -b zx48k 2>&1); s=$?
  check "-b without a display ($d)" nonzero "$out" $s "ERROR: "
done

out=$("$prog" -nc -li "a~b" 'c\~d' 2>&1); s=$?
check "odd arguments" 0 "$out" $s "Available machines:"

# KVO_TRACE_LAUNCH: the launch's steps on the standard error, in order, up to the window's first presented frame.
# The HX-10 starts on C-BIOS, which every build carries: a build made without the firmware folder has no
# Spectrum ROM, and its 48K stays off before the fast boot.
home=$(mktemp -d)
log="$home/trace.log"
HOME=$home KVO_AUDIO_DRIVER=null KVO_TRACE_LAUNCH=1 "$prog" -nc -b hx10 -ns >/dev/null 2>"$log" &
pid=$!
deadline=$((SECONDS + 60 * ${KVO_TEST_TIME_SCALE:-1}))
while ! grep -q "frame 1 presented" "$log" && kill -0 $pid 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
steps=$(grep "^launch trace: " "$log")
inOrder() { # steps that must come in this order
  local last=0 step line
  for step in "$@"; do
    line=$(printf '%s\n' "$steps" | grep -n -m1 -F -- "$step" | cut -d: -f1)
    if [ -z "$line" ]; then echo "FAIL launch trace: no step \"$step\""; fail=1
    elif [ "$line" -lt "$last" ]; then echo "FAIL launch trace: \"$step\" out of order"; fail=1
    else last=$line; fi
  done
}
inOrder "main script state made" "display open" "GL driver loaded" "GL contexts made" "window made" \
  "render context made" "window's buffers cleared" "window seen shown" "frame 1 drawn" "frame 1 presented"
# (the machine is made and fast booted while the window is being made, not after it)
inOrder "machine made" "window asked" "fast boot done" "window seen made" "render context made"
[ $fail = 0 ] || cat "$log"
rm -rf "$home"
out=$("$prog" -nc -li 2>&1)
if printf '%s' "$out" | grep -q "launch trace"; then echo "FAIL: a launch trace without KVO_TRACE_LAUNCH"; fail=1; fi

[ $fail = 0 ] && echo "startup: all checks passed"
exit $fail
