#!/usr/bin/env bash
# The headless harness given named pipes as its input files, as a user types them: --tape, --rom, --disk and
# --load each refuse the pipe at once with a message naming it, and the harness ends with a failure status.
# A harness that waited on a pipe is stopped after a minute and the check fails.
#   headless_pipes.sh KVOHEADLESS
set -u
prog=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in p.tap p.rom p.dsk p.bin; do mkfifo "$dir/$n" || exit 1; done
if ! "$prog" --machine amstradCPC6128 --frames 1 >/dev/null 2>&1 || ! "$prog" --machine spectrum48kpal --frames 1 >/dev/null 2>&1
then
  echo "SKIPPED: the harness cannot run the 48K and the 6128 (no firmware in this build)"
  exit 77
fi
fail=0
pipe="Is a named pipe (FIFO), not a regular file"
while IFS='|' read -r machine option value; do
  out=$(timeout 60 "$prog" --machine "$machine" --frames 1 "$option" "$value" 2>&1); s=$?
  what="$machine $option $value"
  if [ $s = 124 ]; then echo "FAIL $what: still waiting after a minute"; fail=1; continue; fi
  if [ $s = 0 ]; then echo "FAIL $what: status 0"; fail=1; fi
  if ! printf '%s\n' "$out" | grep -qF -- "$pipe"; then echo "FAIL $what: no \"$pipe\" in: $out"; fail=1; fi
  if ! printf '%s\n' "$out" | grep -qF -- "${value#*:}"; then echo "FAIL $what: the path is not named in: $out"; fail=1; fi
done <<CASES
spectrum48kpal|--tape|$dir/p.tap
spectrum48kpal|--rom|$dir/p.rom
spectrum48kpal|--load|0x8000:$dir/p.bin
amstradCPC6128|--disk|$dir/p.dsk
amstradCPC6128|--tape|$dir/p.tap
CASES
for n in p.tap p.rom p.dsk p.bin; do [ -p "$dir/$n" ] || { echo "FAIL: $n is no longer a named pipe"; fail=1; }; done
[ $fail = 0 ] && echo "headless_pipes: all checks passed"
exit $fail
