#!/usr/bin/env bash
# A standalone machine in its emulation window, as a user starts it: the window maps, its picture matches the
# headless harness's frame of the same machine (dark and light probes over the whole screen), and closing it
# like a window manager ends the program with "App exit successfully" and status 0, stores the window's
# geometry in options.lson and writes no machine file.
#   emuwindow.sh KESTOVA WMCLOSE KVOHEADLESS OUT-DIR NAME PREFIX FRAMES [ARGS...]
# PREFIX and FRAMES: the harness's model and frame count for the same screen; PREFIX "off": a machine without its
# firmware, whose window must show the firmware message over a black (powered off) picture; PREFIX "crt": the 48K
# with shaders on (no -noshader), whose window must show the picture inside the monitor with a lit LCD line;
# PREFIX "model+ARG+ARG...": the harness's model with those options (firmware pages of a language variant).
# ARGS: the options.
. "$(dirname "$0")/exit.sh"
set -u
prog=$1 wmclose=$2 headless=$3 out=$4 name=$5 prefix=$6 frames=$7
shift 7
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log="$out/emuwindow_$name.log"
shader=-noshader hprefix=$prefix
[ "$prefix" = crt ] && shader= hprefix=spectrum48kpal
IFS=+ read -r -a hargs <<< "$hprefix"
hprefix=${hargs[0]}
hargs=("${hargs[@]:1}")
for a in "${hargs[@]}"; do
  case $a in /*) [ -f "$a" ] || { echo "SKIPPED: no $a"; exit 77; } ;; esac
done
if [ "$prefix" != off ] &&
   ! "$headless" --machine "$hprefix" "${hargs[@]}" --frames "$frames" --png "$out/emuwindow_${name}_ref.png" > /dev/null 2>&1; then
  echo "SKIPPED: the harness cannot run $prefix (firmware missing in this build?)"
  exit 77
fi
# The window's picture ($out/emuwindow_$name.ppm) is what this machine shows: status 0 and a report, or 1.
check_picture() {
if [ "$prefix" = crt ]; then
  python3 - "$out/emuwindow_$name.ppm" <<'PY' || return 1
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\n', 3)
W, H = map(int, parts[1].split())
px = lambda x, y: parts[3][(int(y) * W + int(x)) * 3:(int(y) * W + int(x)) * 3 + 3]
aw, ah = W, W * 3 / 4
if ah > H: aw, ah = H * 4 / 3, H
x0, y0 = (W - aw) / 2, (H - ah) / 2
bezel, paper = px(x0 + aw * 0.03, y0 + ah / 2), px(x0 + aw / 2, y0 + ah * 0.35)
lit = sum(1 for j in range(9) for i in range(80)
          if max(px(x0 + aw * (0.787 + 0.1845 * i / 80), y0 + ah * (0.9565 + 0.035 * j / 16))) > 70)
print("monitor: bezel %s, paper %s, %d LCD probes of the first line lit" % (list(bezel), list(paper), lit))
if not (20 < sum(bezel) / 3 < 90) or sum(paper) / 3 < 140 or lit < 3:
    print("FAIL: expected the picture inside the monitor frame with a lit LCD line")
    sys.exit(1)
PY
  return
fi
if [ "$prefix" = off ]; then
  python3 - "$out/emuwindow_$name.ppm" <<'PY' || return 1
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\n', 3)
W, H = map(int, parts[1].split())
px = lambda x, y: parts[3][(y * W + x) * 3:(y * W + x) * 3 + 3]
centre, box = px(W // 2, H // 2), px(W - 60, 60)
print("powered off: centre %s, message box %s" % (list(centre), list(box)))
if sum(centre) > 30 or not (box[0] > 80 and box[0] > 3 * max(box[1], box[2], 1) - 1):
    print("FAIL: expected a black picture and the red firmware message")
    sys.exit(1)
PY
  return
fi
python3 - "$out/emuwindow_$name.ppm" "$out/emuwindow_${name}_ref.png" <<'PY' || return 1
import struct, sys, zlib

def ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(b'\n', 3)
    w, h = map(int, parts[1].split())
    return w, h, lambda x, y: parts[3][(y * w + x) * 3:(y * w + x) * 3 + 3]

def png(path):
    data = open(path, 'rb').read()
    pos, idat, w, h = 8, b'', 0, 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and ctype == 6, "RGBA 8-bit PNG expected"
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, lambda x, y: rows[y][x * 4:x * 4 + 3]

W, H, shot = ppm(sys.argv[1])
fw, fh, ref = png(sys.argv[2])
aw, ah = W, W * 3 / 4
if ah > H: aw, ah = H * 4 / 3, H
x0, y0 = (W - aw) / 2, (H - ah) / 2
o = 0.27
u0, u1 = 64 * o / 384, (384 - 64 * o) / 384
v0, v1 = 48 * o / 288, (288 - 48 * o) / 288
# "dark": below 200 (black ink); a picture with no such ink (the MSX's white on blue) splits at the middle
# of its darkest and lightest probes.
probes = [(sx, sy) for sy in range(int(fh * v0) + 2, int(fh * v1) - 2, 5)
          for sx in range(int(fw * u0) + 2, int(fw * u1) - 2, 5)]
sums = [sum(ref(sx, sy)) for sx, sy in probes]
limit = 200 if sum(1 for s in sums if s < 200) >= 10 else (min(sums) + max(sums)) / 2
dark = lambda p: sum(p) < limit
agree = total = inked = 0
for sx, sy in probes:
        u, v = (sx + 0.5) / fw, (sy + 0.5) / fh
        x = int(x0 + (u - u0) / (u1 - u0) * aw)
        y = int(y0 + (v - v0) / (v1 - v0) * ah)
        want = dark(ref(sx, sy))
        total += 1
        inked += want
        agree += dark(shot(x, y)) == want
print("picture: %d of %d probes agree with the harness (%d dark), window %dx%d" % (agree, total, inked, W, H))
if inked < 10 or inked > total - 10 or agree < total * 0.98:
    print("FAIL: the window's picture differs from the harness's frame")
    sys.exit(1)
PY
}
. "$(dirname "$0")/wait.sh"
HOME=$home XDG_DATA_HOME=$home/.local/share KVO_AUDIO_DRIVER=null "$prog" -nc $shader "$@" > "$log" 2>&1 &
pid=$!
wid=$(find_window '^KVO Emu Window$' --onlyvisible)
if [ -z "$wid" ]; then echo "FAIL: no emulation window"; cat "$log"; kill $pid; exit 1; fi
# The picture is read until it shows what is expected (a machine still booting, the shaded picture's programs
# still compiling, C-BIOS's logo, a loaded host: each takes its time).
deadline=$((SECONDS + limit))
while :; do
  "$wmclose" "$wid" "$out/emuwindow_$name.ppm" keep || { echo "FAIL: cannot read the window"; kill $pid; exit 1; }
  verdict=$(check_picture 2>&1) && break
  if [ $SECONDS -ge $deadline ]; then
    echo "$verdict"
    echo "FAIL: time-out ($limit s) while waiting for the window's picture"
    kill $pid
    exit 1
  fi
  nap 0.5
done
echo "$verdict"
"$wmclose" "$wid" || { echo "FAIL: cannot close the window"; kill $pid; exit 1; }
expect_clean_exit "$pid" "$log" "$limit"
opts=$(find "$home" -name options.lson | head -1)
[ -n "$opts" ] || { echo "FAIL: no options.lson"; exit 1; }
grep -q "boot" "$opts" || { echo "FAIL: no boot geometry in $opts"; cat "$opts"; exit 1; }
# (kestova.lock: the empty file whose lock says which program holds the settings folder)
others=$(find "$home" -type f ! -name options.lson ! \( -name kestova.lock -size 0 \) | grep -v '/romvault/' || true)
[ -z "$others" ] || { echo "FAIL: files written besides options.lson: $others"; exit 1; }
