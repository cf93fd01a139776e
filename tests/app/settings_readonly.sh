#!/usr/bin/env bash
# The program when its settings folder cannot be written, as a user meets it: "Kestova v2.x" under ~/.config
# without its "data/" and "romvault/" folders, on a read-only file system (a read-only tmpfs mounted in a mount
# namespace of the program's own where the host lets one be made; else HOME under a plain file, where no folder
# can be made). The library window maps and says once, in a bar under its app bar, that settings cannot be saved
# and why; closing it ends the program with "App exit successfully" and status 0. A standalone machine's window
# (the HX-10 on C-BIOS, which every build carries) says it in its message box and ends the same way.
#   settings_readonly.sh KESTOVA WMCLOSE OUT-DIR
. "$(dirname "$0")/rig.sh" "$@"
base=$home   # (the test's folder: the user's home is made in it, or under a plain file there)
folder="$base/home/.config/Kestova v2.x"
mkdir -p "$folder"
if unshare -m --propagation private true 2>/dev/null; then
  # (unshare and the shell exec the program: it keeps their process id)
  run=(env HOME="$base/home" KVO_AUDIO_DRIVER=null unshare -m --propagation private
       sh -c 'mount -t tmpfs -o ro tmpfs "$1" && shift && exec "$@"' sh "$folder")
  said="Cannot make the folder $folder/data: Read-only file system"
else
  : > "$base/file"
  run=(env HOME="$base/file/home" KVO_AUDIO_DRIVER=null)
  said="Cannot make the folder $base/file/home: Not a directory"
fi

fail=0
# The library window.
log="$out/settings_readonly_library.log"
"${run[@]}" "$prog" -nc > "$log" 2>&1 &
pid=$!
. "$(dirname "$0")/wait.sh"
wid=$(find_window '^Kestova$' --onlyvisible)
if [ -z "$wid" ]; then echo "FAIL: no library window"; cat "$log"; kill $pid; exit 1; fi
await_notice "$wid" "$out/settings_readonly_library.ppm" ||
  { echo "FAIL: no notice bar in the window (time-out $limit s)"; check_notice "$out/settings_readonly_library.ppm"; fail=1; }
"$wmclose" "$wid" || { echo "FAIL: cannot close the window"; kill $pid; exit 1; }
expect_clean_exit "$pid" "$log" "$limit"
n=$(grep -cF "Settings cannot be saved: $said" "$log")
[ "$n" = 1 ] || { echo "FAIL: the settings message said $n times, not once"; fail=1; }
grep -q "ERROR" "$log" && { echo "FAIL: an error at start"; fail=1; }

# A standalone machine: its message box (top right, dark amber over the blue C-BIOS screen) once the firmware
# warning's has gone.
check_box() {
  check_picture "$1" '
r, g, b = px(W - 200, 70)
print("message box: %s" % [r, g, b])
sys.exit(0 if 90 < r < 150 and g < 90 and b < 90 else 1)'
}
log="$out/settings_readonly_boot.log"
"${run[@]}" "$prog" -nc -b hx10 -ns > "$log" 2>&1 &
pid=$!
wid=$(find_window '^KVO Emu Window$' --onlyvisible)
if [ -z "$wid" ]; then echo "FAIL: no machine window"; cat "$log"; kill $pid; exit 1; fi
deadline=$((SECONDS + limit)) shown=
until [ -n "$shown" ] || [ $SECONDS -ge $deadline ]; do
  nap 0.3
  "$wmclose" "$wid" "$out/settings_readonly_boot.ppm" keep && check_box "$out/settings_readonly_boot.ppm" >/dev/null && shown=1
done
[ -n "$shown" ] || { echo "FAIL: no settings message in the window (time-out $limit s)"; check_box "$out/settings_readonly_boot.ppm"; fail=1; }
"$wmclose" "$wid" || { echo "FAIL: cannot close the window"; kill $pid; exit 1; }
expect_clean_exit "$pid" "$log" "$limit"
n=$(grep -cF "Settings cannot be saved: $said" "$log")
[ "$n" = 1 ] || { echo "FAIL: the settings message said $n times, not once"; fail=1; }
grep -q "ERROR" "$log" && { echo "FAIL: an error at start"; fail=1; }

[ $fail = 0 ] && echo "settings_readonly: all checks passed"
exit $fail
