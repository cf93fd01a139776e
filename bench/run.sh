#!/usr/bin/env bash
# Runs every benchmark program of the release build and prints its figures. Programs that open windows run on
# a private Xvfb server.
set -uo pipefail
cd "$(dirname "$0")/.."
needs_display="bench_window bench_render bench_text bench_ui bench_startup bench_emuwindow bench_sheets"
# A program that fails (a wrong result, a missing input it needs) makes the whole run fail, after the others ran.
found=0 failed=()
for b in build/release/bench_*; do
  [ -x "$b" ] || continue
  found=1
  name=$(basename "$b")
  echo "== $name"
  if [[ " $needs_display " == *" $name "* ]]; then
    screen=1280x720x24
    [ "$name" = bench_emuwindow ] && screen=1920x1080x24  # its CRT run at 1920 x 1080
    tests/xvfb-run.sh --screen $screen "$b" || failed+=("$name")
  else
    "$b" || failed+=("$name")
  fi
done
[ $found = 1 ] || { echo "no benchmark programs built"; exit 1; }
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
