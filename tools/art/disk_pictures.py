#!/usr/bin/env python3
"""Writes the SVG sources of the floppy drive panels' pictures: the disks of each image family (a 3" disk for
the "40" pictures, a 3.5" disk for the "80" ones, the label strip "lome"), the CPC 664 body with drive A, the
external drive B with its power switch, the four-drive panel's drive and the buttons. assets/rasterise.sh turns
them into resources/kvo/**.png."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")

FAMILIES = {  # name: (body colour, label colour, text)
    "hfe": ("#2f3a4a", "#e8e2c8", "HFE"),
    "edsk": ("#3a2f4a", "#efe6d0", "EDSK"),
    "dsk": ("#2f4a3a", "#e9efd8", "DSK"),
    "scl": ("#4a3a2f", "#f0e4d2", "SCL"),
    "trds": ("#4a2f2f", "#f2e2dc", "TRD"),
    "trdd": ("#4a2f3f", "#f2e2ea", "TRD DS"),
}


def write(rel, w, h, body):
    path = os.path.join(ROOT, rel + ".svg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n' % (w, h, w, h))
        f.write(body)
        f.write("</svg>\n")


FONT = 'font-family="DejaVu Sans, sans-serif"'


def disk3(color, label, text):
    # a 3" disk, 332 x 415: the shutter at the top, the label lower down (the name goes at 32, 317)
    return f"""  <rect x="6" y="6" width="320" height="403" rx="14" fill="{color}" stroke="#111" stroke-width="4"/>
  <rect x="96" y="6" width="140" height="150" rx="6" fill="#b9bcc2" stroke="#777" stroke-width="3"/>
  <rect x="146" y="30" width="40" height="100" rx="8" fill="#3b3d42"/>
  <circle cx="30" cy="40" r="9" fill="#111"/><circle cx="302" cy="40" r="9" fill="#111"/>
  <rect x="24" y="200" width="284" height="190" rx="8" fill="{label}"/>
  <text x="166" y="262" {FONT} font-size="40" font-weight="bold" fill="#444" text-anchor="middle">{text}</text>
  <path d="M32 300 h268 M32 336 h268 M32 364 h268" stroke="#b7b09a" stroke-width="2"/>
"""


def disk35(color, label, text):
    # a 3.5" disk, 330 x 345: the metal shutter at the top, the label below (the name goes at 45, 176)
    return f"""  <path d="M6 16 a10 10 0 0 1 10 -10 h286 l22 22 v301 a10 10 0 0 1 -10 10 h-298 a10 10 0 0 1 -10 -10 z"
        fill="{color}" stroke="#111" stroke-width="4"/>
  <rect x="86" y="6" width="170" height="100" fill="#c7cad0" stroke="#8a8d93" stroke-width="3"/>
  <rect x="190" y="18" width="40" height="76" rx="4" fill="#3b3d42"/>
  <rect x="30" y="132" width="270" height="200" rx="6" fill="{label}"/>
  <text x="165" y="240" {FONT} font-size="36" font-weight="bold" fill="#444" text-anchor="middle">{text}</text>
  <path d="M40 190 h250 M40 270 h250 M40 300 h250" stroke="#b7b09a" stroke-width="2"/>
  <rect x="14" y="318" width="14" height="14" fill="#111"/>
"""


def big(color, label, text):
    # the TR-DOS family's picture for the 80-track type, 555 x 548 (the name goes at 288, 415)
    return f"""  <rect x="8" y="8" width="539" height="532" rx="16" fill="{color}" stroke="#111" stroke-width="5"/>
  <rect x="160" y="8" width="235" height="170" fill="#c7cad0" stroke="#8a8d93" stroke-width="3"/>
  <rect x="300" y="28" width="60" height="130" rx="6" fill="#3b3d42"/>
  <rect x="40" y="230" width="475" height="280" rx="10" fill="{label}"/>
  <text x="277" y="330" {FONT} font-size="60" font-weight="bold" fill="#444" text-anchor="middle">{text}</text>
  <path d="M60 390 h435 M60 440 h435 M60 480 h435" stroke="#b7b09a" stroke-width="3"/>
"""


def lome(color, label, w=232, h=16):
    # the label strip seen at a drive's slot
    return f"""  <rect x="0" y="0" width="{w}" height="{h}" rx="3" fill="{color}"/>
  <rect x="36" y="2" width="{w - 72}" height="{h - 4}" rx="2" fill="{label}"/>
"""


for name, (color, label, text) in FAMILIES.items():
    write("media/disk/%s40" % name, 332, 415, disk3(color, label, text))
    if name.startswith("trd"):
        write("media/disk/%s80" % name, 555, 548, big(color, label, text))
    else:
        write("media/disk/%s80" % name, 330, 345, disk35(color, label, text))
    write("media/disk/%slome" % name, 232, 16, lome(color, label))
write("media/disk/312lome", 249, 11, lome("#2f3a4a", "#e8e2c8", 249, 11))

# the CPC 664's body with drive A at its right end (1651 x 259)
write("devices/disk/cpc664_chasis", 1651, 259, f"""  <defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#4b4d52"/><stop offset="1" stop-color="#2a2b2e"/></linearGradient></defs>
  <path d="M0 40 L60 0 H1651 V259 H0 Z" fill="url(#g)"/>
  <rect x="0" y="200" width="1651" height="59" fill="#1d1e20"/>
  <rect x="1250" y="40" width="360" height="150" rx="8" fill="#17181a" stroke="#5c5e63" stroke-width="3"/>
  <rect x="1300" y="60" width="260" height="22" rx="4" fill="#050505"/>
  <text x="1280" y="176" {FONT} font-size="20" fill="#9a9ca1">DRIVE A</text>
  <rect x="1360" y="100" width="10" height="10" fill="#222"/>
  <text x="80" y="160" {FONT} font-size="44" font-weight="bold" fill="#d8d8d8">CPC 664</text>
  <g fill="#d33"><rect x="80" y="176" width="60" height="6"/></g>
  <g fill="#3b3"><rect x="146" y="176" width="60" height="6"/></g>
  <g fill="#36d"><rect x="212" y="176" width="60" height="6"/></g>
""")
# the external drive B (292 x 211)
write("devices/disk/fd1_chasis", 292, 211, f"""  <rect x="2" y="2" width="288" height="207" rx="10" fill="#3a3c40" stroke="#1a1b1d" stroke-width="4"/>
  <rect x="20" y="20" width="252" height="110" rx="6" fill="#17181a" stroke="#5c5e63" stroke-width="2"/>
  <rect x="40" y="38" width="212" height="20" rx="4" fill="#050505"/>
  <text x="24" y="196" {FONT} font-size="20" font-weight="bold" fill="#c9c9c9">FD-1</text>
  <text x="200" y="196" {FONT} font-size="14" fill="#9a9ca1">DRIVE B</text>
""")
for name, dy, shade in (("cpc664_button", 0, "#8b8d92"), ("cpc664_button_on", 2, "#b4b6bb")):
    write("devices/disk/" + name, 74, 28, f"""  <rect x="1" y="1" width="72" height="26" rx="4" fill="#1a1b1d"/>
  <rect x="4" y="{3 + dy}" width="66" height="{20 - dy}" rx="3" fill="{shade}"/>
  <text x="37" y="{19 + dy}" {FONT} font-size="11" fill="#222" text-anchor="middle">EJECT</text>
""")
for name, angle, lit in (("fd1_swoff", -25, "#555"), ("fd1_swon", 25, "#ddd")):
    write("devices/disk/" + name, 48, 48, f"""  <circle cx="24" cy="24" r="21" fill="#222" stroke="#666" stroke-width="3"/>
  <g transform="rotate({angle} 24 24)"><rect x="19" y="6" width="10" height="36" rx="4" fill="{lit}"/></g>
""")
# a drive of the four-drive panel (333 x 99) and its eject button (50 x 32)
write("devices/disk/drive", 333, 99, f"""  <rect x="2" y="2" width="329" height="95" rx="8" fill="#b9b3a5" stroke="#6d685d" stroke-width="3"/>
  <rect x="40" y="20" width="260" height="44" rx="5" fill="#2a2a2a"/>
  <rect x="58" y="30" width="222" height="12" rx="3" fill="#080808"/>
""")
for name, shade in (("drive_button", "#8d877a"), ("drive_button_on", "#b3ad9f")):
    write("devices/disk/" + name, 50, 32, f"""  <rect x="1" y="1" width="48" height="30" rx="5" fill="#5a564d"/>
  <rect x="4" y="4" width="42" height="24" rx="4" fill="{shade}"/>
""")
