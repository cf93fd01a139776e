#!/usr/bin/env bash
# The program without options, as a user starts it, on a library it must not forget:
#   1. a library listing a machine file, one on a stick that is not plugged in, one cut short and one that cannot
#      be read, started and closed three times: the library file stays as it was each time, and once the stick is
#      back a start loads its machine without an error;
#   2. a library of 50,000 machine files on a missing stick: the window maps, every entry is read, and closing it
#      leaves the library file as it was;
#   3. two programs on one settings folder: the second says at start that the library is open elsewhere (printed
#      and in its window's notice bar) and writes nothing there (a damaged settings file is left in place, where the
#      first program would keep it aside); the first one, still open, saves as before.
#   library_keep.sh KESTOVA WMCLOSE OUT-DIR
. "$(dirname "$0")/rig.sh" "$@"
chmod 755 "$home"
data="$home/.config/Kestova v2.x"
mkdir -p "$data"
elsewhere="The library is open in another program: the library, media list and settings are not saved here"

# start NAME: the program on $home in the background (pid, log); its library window's id in wid, one not in
# $other when that is set.
start() {
  log="$out/library_keep_$1.log"
  HOME=$home XDG_DATA_HOME=$home/.local/share KVO_AUDIO_DRIVER=null KVO_TRACE_LAUNCH=1 ${as:-} "$prog" -nc \
    > "$log" 2>&1 &
  pid=$!
  local end=$((SECONDS + limit)) id
  wid=
  while [ -z "$wid" ] && [ $SECONDS -lt $end ]; do
    for id in $(xdotool search --onlyvisible --name '^Kestova$' 2>/dev/null); do
      [ "$id" = "${other:-}" ] || wid=$id
    done
    [ -n "$wid" ] || nap 0.1
  done
  if [ -z "$wid" ]; then echo "FAIL: no library window ($1)"; cat "$log"; kill $pid; exit 1; fi
}

# loaded NAME: waits for the library's tiles (the launch trace goes to the standard error at once).
loaded() {
  local end=$((SECONDS + limit))
  until grep -q "library machines loaded" "$log" || [ $SECONDS -ge $end ]; do nap 0.2; done
  grep -q "library machines loaded" "$log" ||
    { echo "FAIL: time-out ($limit s) while waiting for the library's machines ($1)"; cat "$log"; kill $pid; exit 1; }
}

# stop NAME: closes the window as a window manager does; the program ends cleanly.
stop() {
  "$wmclose" "$wid" "$out/library_keep_$1.ppm" || { echo "FAIL: cannot read the window ($1)"; kill $pid; exit 1; }
  expect_clean_exit "$pid" "$log" "$limit"
}

unchanged() {
  cmp -s "$home/machines.before" "$data/machines.lson" ||
    { echo "FAIL: machines.lson changed ($1):"; head -c 2000 "$data/machines.lson"; echo; exit 1; }
}

# 1. Missing, damaged and unreadable files, three starts. (The unreadable one is unreadable to the user the
# program runs as: nobody's, where the test runs as root, which reads any file.)
as=
if [ "$(id -u)" = 0 ]; then
  as="setpriv --reuid=65534 --regid=65534 --clear-groups"
  chown -R 65534:65534 "$home"
fi
printf '{ class = "kvo.machine.zxspectrum.spectrum48k", status = 0, title = "Home" }\n' > "$home/home.kvo"
printf '{ class = "kvo.machine.zxspectrum.spectrum48k", status = 0, title = "Locked" }\n' > "$home/locked.kvo"
chmod 000 "$home/locked.kvo"
printf '{\n  class = "kvo.machine.zxspectrum.spectrum48k",\n  snapshot = { ram = <AAAABBBB' > "$home/cut.kvo"
printf '{\n  "%s",\n  "%s",\n  "%s",\n  "%s",\n}\n' "$home/home.kvo" "$home/stick/away.kvo" "$home/cut.kvo" \
  "$home/locked.kvo" > "$data/machines.lson"
[ -z "$as" ] || chown -R 65534:65534 "$home"
cp "$data/machines.lson" "$home/machines.before"
for n in 1 2 3; do
  start "kept_$n"
  loaded "start $n"
  unchanged "start $n, open"
  stop "kept_$n"
  unchanged "start $n, closed"
done
grep -q "cut.kvo: line 3: the end of a data block (>) expected" "$log" ||
  { echo "FAIL: the damaged file's line and what was expected not said"; cat "$log"; exit 1; }
# The stick back: its machine loads at the next start.
mkdir -p "$home/stick"
printf '{ class = "kvo.machine.zxspectrum.spectrum48k", status = 0, title = "Away" }\n' > "$home/stick/away.kvo"
[ -z "$as" ] || chown -R 65534:65534 "$home"
start back
loaded "the stick back"
stop back
unchanged "the stick back"
if grep -q "Error loading machine '$home/stick/away.kvo'" "$log"; then echo "FAIL: the stick's machine did not load"; exit 1; fi

# 2. 50,000 entries on a missing stick.
awk 'BEGIN { print "{"; for (i = 1; i <= 50000; i++) printf "  \"/media/stick-not-here/machine %05d.kvo\",\n", i; print "}" }' \
  > "$data/machines.lson"
[ -z "$as" ] || chown -R 65534:65534 "$home"
cp "$data/machines.lson" "$home/machines.before"
t0=$SECONDS
start many
loaded "50,000 entries"
echo "50,000 entries: the tiles made $((SECONDS - t0)) s after the start"
stop many
unchanged "50,000 entries"

# 3. Two programs on one folder.
printf '{\n  "%s",\n}\n' "$home/home.kvo" > "$data/machines.lson"
rm -f "$data/options.lson" "$data/options.lson.bad"
[ -z "$as" ] || chown -R 65534:65534 "$home"
cp "$data/machines.lson" "$home/machines.before"
start first
loaded first
first_pid=$pid first_wid=$wid first_log=$log
# (the settings damaged after the first program read them: the second one reads them at its start)
printf '{ iconScale = 2, gamepads = { broken' > "$data/options.lson"
[ -z "$as" ] || chown 65534:65534 "$data/options.lson"
other=$first_wid start second
loaded second
fail=0
# The notice bar under the app bar, once the library has faded in.
await_notice "$wid" "$out/library_keep_second.ppm" ||
  { echo "FAIL: no notice bar in the second window"; check_notice "$out/library_keep_second.ppm"; fail=1; }
stop second
n=$(grep -cF "$elsewhere" "$log")
[ "$n" = 1 ] || { echo "FAIL: the second program said $n times that the library is open elsewhere"; fail=1; }
[ -e "$data/options.lson.bad" ] && { echo "FAIL: the second program moved the settings aside"; fail=1; }
[ "$(cat "$data/options.lson")" = '{ iconScale = 2, gamepads = { broken' ] ||
  { echo "FAIL: the settings file changed"; cat "$data/options.lson"; fail=1; }
unchanged "the second program"
kill -0 $first_pid || { echo "FAIL: the first program ended"; exit 1; }
grep -qF "$elsewhere" "$first_log" && { echo "FAIL: the first program said the library is open elsewhere"; fail=1; }
pid=$first_pid wid=$first_wid log=$first_log
stop first
[ $fail = 0 ] && echo "library_keep: all checks passed"
exit $fail
