#!/usr/bin/env bash
# bench/peers.sh -- the busy programs of the 48K and the MSX side by side: in Kestova's headless harness, in FUSE
# (48K) and in openMSX (C-BIOS MSX1), each timed by the process's CPU time as the difference between a long and a
# short run, so that start-up cancels. Prints each run's emulated seconds per CPU second and Kestova's ratio to
# each peer. The peers are installed (apt-get) only when this script runs and they are missing; a peer that
# cannot be installed or run is skipped with a message. Not part of set-up, the tests or CI.
#
#   bench/peers.sh [SHORT LONG]     run lengths in emulated seconds (default 10 and 310)
set -uo pipefail
cd "$(dirname "$0")/.."
short=${1:-10}
long=${2:-310}
rom48=${KVO_SHARED_DIR:-../shared}/firmware/spectrum/48.rom
[ -f "$rom48" ] || rom48=/work/shared/firmware/spectrum/48.rom
cbios=/usr/share/cbios/cbios_main_msx1.rom
headless=build/release/kvoheadless
tmp=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
if [ ! -x "$headless" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build/release --target kvoheadless >/dev/null \
    || { echo "cannot build $headless"; exit 1; }
fi

# install WHAT PACKAGE...: installs the packages when WHAT (a program, or a file by its absolute path) is missing;
# fails when it still is.
have() { if [[ $1 == /* ]]; then [ -e "$1" ]; else command -v "$1" >/dev/null 2>&1; fi; }
install() {
  local program=$1
  shift
  have "$program" && return 0
  echo "installing $* ..."
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"; } \
    >"$tmp/apt.log" 2>&1 || tail -3 "$tmp/apt.log"
  have "$program"
}

# cpu CMD...: runs CMD (output to $tmp/out) and prints the CPU seconds (user + system) it and its children took,
# or "failed" when it fails or is still running after $limit wall seconds (KVO_PEERS_LIMIT; then it is ended).
limit=${KVO_PEERS_LIMIT:-$((long * 10 + 60))}
cpu() {
  python3 - "$@" <<'PY'
import os, resource, subprocess, sys
out = open(os.environ["KVO_PEERS_OUT"], "w")
try:
    rc = subprocess.call(sys.argv[1:], stdout=out, stderr=subprocess.STDOUT, timeout=int(os.environ["KVO_PEERS_LIMIT"]))
except subprocess.TimeoutExpired:
    out.write("still running after %s s: ended\n" % os.environ["KVO_PEERS_LIMIT"])
    rc = -1
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % (u.ru_utime + u.ru_stime) if rc == 0 else "failed")
PY
}
export KVO_PEERS_LIMIT=$limit
export KVO_PEERS_OUT=$tmp/out

# rate NAME SECONDS_SHORT SECONDS_LONG CMD_SHORT... -- CMD_LONG...: emulated seconds per CPU second between the runs.
rate() {
  local name=$1 es=$2 el=$3
  shift 3
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local cs cl
  cs=$(cpu "${a[@]}")
  [ "$cs" = failed ] && cs=$(cpu "${a[@]}")  # one more try: a peer's start under Xvfb now and then fails
  [ "$cs" = failed ] && { echo "$name: the short run failed: $(tail -2 "$tmp/out")" >&2; echo 0; return; }
  cl=$(cpu "${b[@]}")
  [ "$cl" = failed ] && cl=$(cpu "${b[@]}")
  [ "$cl" = failed ] && { echo "$name: the long run failed: $(tail -2 "$tmp/out")" >&2; echo 0; return; }
  python3 -c "
cs, cl, es, el = $cs, $cl, $es, $el
r = (el - es) / (cl - cs) if cl > cs else 0
print('%.1f' % r)
import sys; print('$name: %.3f s CPU for %.1f emulated s, %.3f s for %.1f: %.1fx real time' % (cs, es, cl, el, r), file=sys.stderr)"
}

ratio() { python3 -c "a, b = $1, $2; print('%.2f' % (a / b) if b > 0 else 'n/a')"; }

# The 48K busy program at 8000h (DI; LDIR over the screen; a counter; border writes; PUSH/POP; JR), also as a
# 48K snapshot whose stack holds 8000h, with the interrupts off.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
busy = bytes([0xF3, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0xFF, 0x1A, 0xED, 0xB0, 0x3A, 0x50, 0x80, 0x3C,
              0x32, 0x50, 0x80, 0xE6, 0x07, 0xD3, 0xFE, 0xF5, 0xF1, 0x18, 0xE6])
open(d + "/busy48.bin", "wb").write(busy)
header = bytes([0x3F] + [0] * 18 + [0, 0, 0, 0, 0xFE, 0xFF, 1, 7])
ram = bytearray(0xC000)
ram[0x4000:0x4000 + len(busy)] = busy
ram[0xBFFE:0xC000] = b"\x00\x80"
open(d + "/busy48.sna", "wb").write(header + bytes(ram))
# The MSX busy cartridge: "AB", INIT at 4010h: DI; LD SP,0C400h; display on (R1 = E0h); loop: LD HL,0C000h;
# INC (HL); LD A,(HL); OUT (98h),A; IN A,(99h); JR loop.
cart = bytearray(0x4000)
cart[0:4] = b"AB\x10\x40"
code = [0xF3, 0x31, 0x00, 0xC4, 0x3E, 0xE0, 0xD3, 0x99, 0x3E, 0x81, 0xD3, 0x99,
        0x21, 0x00, 0xC0, 0x34, 0x7E, 0xD3, 0x98, 0xDB, 0x99, 0x18, 0xF5]
cart[0x10:0x10 + len(code)] = bytes(code)
open(d + "/busymsx.rom", "wb").write(bytes(cart))
PY

# Kestova: frames of 1/50 s on both machines (the 48K's 50.08 Hz counted as 50, as in the peers' own figures).
f_s=$((short * 50)) f_l=$((long * 50))
kvo48=$(rate "Kestova 48K" "$short" "$long" \
  "$headless" --machine spectrum48kpal --rom "$rom48" --warp --boot-frames 100 --load "0x8000:$tmp/busy48.bin" --jump 0x8000 --frames $f_s -- \
  "$headless" --machine spectrum48kpal --rom "$rom48" --warp --boot-frames 100 --load "0x8000:$tmp/busy48.bin" --jump 0x8000 --frames $f_l)
kvomsx=0
if install "$cbios" cbios; then
  kvomsx=$(rate "Kestova HX-10" "$short" "$long" \
    "$headless" --machine kvoMSXHx10 --rom "$cbios" --cart "$tmp/busymsx.rom" --warp --frames $f_s -- \
    "$headless" --machine kvoMSXHx10 --rom "$cbios" --cart "$tmp/busymsx.rom" --warp --frames $f_l)
else
  echo "no C-BIOS at $cbios: the MSX pair is skipped"
fi

# A private X server for the peers' windows.
display() {
  [ -n "$xvfb_pid" ] && return 0
  command -v Xvfb >/dev/null 2>&1 || install Xvfb xvfb || return 1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || return 1
  export DISPLAY=":$(head -1 "$tmp/display")"
}

# FUSE: the snapshot run unthrottled, ended by a breakpoint early in a frame whose commands exit. Its frame count
# runs from before its start-up ends, and an exit before that fails, so both runs are offset by 20000 frames (the
# difference cancels them).
if [ -f "$rom48" ] && install fuse-sdl fuse-emulator-sdl && display; then
  fuse=$(rate "FUSE 48K" "$short" "$long" \
    fuse-sdl --machine 48 --rom-48 "$rom48" --no-sound --speed 100000 --no-confirm-actions --no-autosave-settings \
      "$tmp/busy48.sna" --debugger-command "$(printf 'break time 1 if spectrum:frames>%d\ncommands 1\nexit\nend' $((20000 + f_s)))" -- \
    fuse-sdl --machine 48 --rom-48 "$rom48" --no-sound --speed 100000 --no-confirm-actions --no-autosave-settings \
      "$tmp/busy48.sna" --debugger-command "$(printf 'break time 1 if spectrum:frames>%d\ncommands 1\nexit\nend' $((20000 + f_l)))")
  echo "48K busy program: Kestova ${kvo48}x, FUSE ${fuse}x real time: Kestova / FUSE = $(ratio "$kvo48" "$fuse")"
else
  echo "FUSE is not available (or no 48K ROM at $rom48): its pair is skipped; Kestova ${kvo48}x"
fi

# openMSX: C-BIOS MSX1 with the cartridge, no renderer, unthrottled, muted, ended after T emulated seconds.
if [ "$kvomsx" != 0 ] && install openmsx openmsx && display; then
  omsx() { echo "set renderer none; set throttle off; set mute on; after time $1 exit"; }
  om=$(rate "openMSX C-BIOS MSX1" "$short" "$long" \
    openmsx -machine C-BIOS_MSX1 -cart "$tmp/busymsx.rom" -command "$(omsx "$short")" -- \
    openmsx -machine C-BIOS_MSX1 -cart "$tmp/busymsx.rom" -command "$(omsx "$long")")
  echo "MSX busy cartridge: Kestova ${kvomsx}x, openMSX ${om}x real time: Kestova / openMSX = $(ratio "$kvomsx" "$om")"
else
  echo "openMSX is not available (or no MSX run): its pair is skipped; Kestova ${kvomsx}x"
fi
