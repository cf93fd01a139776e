#!/usr/bin/env bash
# The program without options, as a user starts it: the library window maps, the data folder and its "data/"
# folder are made, no library file is written before the first machine, and closing the window like a window
# manager ends the program with "App exit successfully" and status 0.
#   library.sh KESTOVA WMCLOSE OUT-DIR
. "$(dirname "$0")/rig.sh" "$@"
log="$out/library_noargs.log"
HOME=$home XDG_DATA_HOME=$home/.local/share KVO_AUDIO_DRIVER=null "$prog" -nc > "$log" 2>&1 &
pid=$!
. "$(dirname "$0")/wait.sh"
wid=$(find_window '^Kestova$' --onlyvisible)
if [ -z "$wid" ]; then echo "FAIL: no library window"; cat "$log"; kill $pid; exit 1; fi
deadline=$((SECONDS + limit))
until data=$(find "$home" -type d -name data | head -1); [ -n "$data" ] || [ $SECONDS -ge $deadline ]; do nap 0.2; done
[ -n "$data" ] || { echo "FAIL: time-out ($limit s) while waiting for the data folder"; find "$home"; kill $pid; exit 1; }
[ -z "$(find "$home" -name machines.lson)" ] || { echo "FAIL: machines.lson written at start"; kill $pid; exit 1; }
"$wmclose" "$wid" "$out/library_noargs.ppm" || { echo "FAIL: cannot read the window"; kill $pid; exit 1; }
expect_clean_exit "$pid" "$log" "$limit"
[ -z "$(find "$home" -name machines.lson)" ] || { echo "FAIL: machines.lson written without a machine"; exit 1; }
echo "library: all checks passed"
