# Sourced by the app tests that start the program on a home folder of their own, given the script's arguments
# KESTOVA WMCLOSE OUT-DIR: these in prog, wmclose and out (made), a new empty folder in home (removed at the end),
# the clean exit's check and the waits (exit.sh), and the notice bar's check.
#   . "$(dirname "$0")/rig.sh" "$@"
. "$(dirname "${BASH_SOURCE[0]}")/exit.sh"
set -u
prog=$1 wmclose=$2 out=$3
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# check_picture PPM PYTHON: runs the Python lines PYTHON on a window's picture as wmclose saves it (a binary PPM),
# its size in W and H and px(x, y) its pixel's red, green and blue; the check's status is theirs.
check_picture() {
  python3 -c "import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\\n', 3)
W, H = map(int, parts[1].split())
px = lambda x, y: parts[3][(y * W + x) * 3:(y * W + x) * 3 + 3]
$2" "$1"
}

# check_notice PPM: the amber bar under the app bar (40 to 86 pixels down, its text between) in a window's picture:
# most probes along a row just inside its top and one just inside its bottom in its colour.
check_notice() {
  check_picture "$1" '
hits = 0
for y in (42, 84):
    for i in range(40):
        r, g, b = px(int(W * (0.05 + 0.9 * i / 40)), y)
        if r > 140 and 60 < g < 120 and b < 40: hits += 1
print("notice bar: %d of 80 probes amber" % hits)
sys.exit(0 if hits >= 70 else 1)'
}

# await_notice WID PPM: true once the window WID shows the notice bar (its picture read into PPM, the window kept
# open), false after `limit` seconds. (The library fades in as its opening ends, a few seconds after the window maps.)
await_notice() {
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    nap 0.5
    "$wmclose" "$1" "$2" keep && check_notice "$2" >/dev/null && return 0
  done
  return 1
}
