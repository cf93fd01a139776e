#!/usr/bin/env bash
# The program without options, started twice on a data folder whose library lists one machine file per add-on
# (those of the devices panels and the ROMBA, which only a machine file brings): at each start every machine
# file loads (the launch trace's "library machines loaded" with no "Error loading machine" before it), and closing
# the window leaves the library file as it was.
#   library_addons.sh KESTOVA WMCLOSE OUT-DIR
. "$(dirname "$0")/rig.sh" "$@"
data="$home/.config/Kestova v2.x"
mkdir -p "$data"

spec=kvo.machine.zxspectrum cpc=kvo.machine.amstradcpc
list=""
n=0
for c in "spectrum48k $spec.devices.input.kempstonMouse" "spectrum48k $spec.devices.audio.magicay" \
         "spectrum48k $spec.devices.audio.turbosound" "spectrum48k $spec.devices.misc.multifaceone" \
         "spectrum48k $spec.devices.misc.multiface128" "plus3 $spec.devices.misc.multiface3" \
         "cpc6128 $cpc.devices.mem.xmem" "cpc6128 $cpc.devices.cartridge.cpcdandanator" \
         "cpc6128 $cpc.devices.input.amxMouse" "cpc6128 $cpc.devices.input.multiplay" \
         "cpc6128 $cpc.devices.cartridge.romba"; do
  set -- $c
  case $1 in cpc*) machine=$cpc.$1 ;; *) machine=$spec.$1 ;; esac
  n=$((n + 1))
  file="$home/machine$n.kvo"
  printf '{ class = "%s", status = 0, title = "%s", devices = { { class = "%s" } } }\n' \
    "$machine" "${2##*.}" "$2" > "$file"
  list="$list  \"$file\",\n"
done
printf "{\n$list}\n" > "$data/machines.lson"
cp "$data/machines.lson" "$home/machines.before"

. "$(dirname "$0")/wait.sh"
for start in 1 2; do
  log="$out/library_addons_$start.log"
  HOME=$home XDG_DATA_HOME=$home/.local/share KVO_AUDIO_DRIVER=null KVO_TRACE_LAUNCH=1 "$prog" -nc > "$log" 2>&1 &
  pid=$!
  wid=$(find_window '^Kestova$' --onlyvisible)
  if [ -z "$wid" ]; then echo "FAIL: no library window (start $start)"; cat "$log"; kill $pid; exit 1; fi
  # (the trace goes to the standard error at once; the program's printed lines may wait in its buffer)
  deadline=$((SECONDS + limit))
  until grep -q "library machines loaded" "$log" || ! cmp -s "$home/machines.before" "$data/machines.lson" ||
        [ $SECONDS -ge $deadline ]; do nap 0.2; done
  if ! cmp -s "$home/machines.before" "$data/machines.lson"; then
    echo "FAIL: machines.lson rewritten at start $start:"; cat "$data/machines.lson"; echo; kill $pid; wait $pid; cat "$log"
    exit 1
  fi
  grep -q "library machines loaded" "$log" ||
    { echo "FAIL: time-out ($limit s) while waiting for the library's machines (start $start)"; cat "$log"; kill $pid; exit 1; }
  "$wmclose" "$wid" "$out/library_addons_$start.ppm" || { echo "FAIL: cannot read the window"; kill $pid; exit 1; }
  expect_clean_exit "$pid" "$log" "$limit"
  if grep -q "Error loading machine" "$log"; then echo "FAIL: a machine file did not load (start $start)"; exit 1; fi
  cmp -s "$home/machines.before" "$data/machines.lson" ||
    { echo "FAIL: machines.lson changed (start $start):"; cat "$data/machines.lson"; exit 1; }
done
echo "library_addons: all checks passed"
