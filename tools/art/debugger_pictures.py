#!/usr/bin/env python3
"""Writes the SVG sources of the debugger's pictures (drawn for this project):
assets/pictures/kvo/image/debugger/NAME.svg (the white run and step button glyphs, tinted by the buttons) and
assets/pictures/kvo/images/devices/cpu/ziloginside.svg (the processor picture of the Z80 CPU window).
Run assets/rasterise.sh afterwards."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")
F = 'fill="#fff"'
W = 'fill="none" stroke="#fff" stroke-linecap="round" stroke-linejoin="round"'

# name: (width, height, body) in the button's points; the body is drawn in a 36-wide box
BUTTONS = {
    "stop": (18, 17, f'<rect x="4" y="3" width="28" height="28" rx="3" {F}/>'),
    "play": (14, 13, f'<path d="M4 2 L25 13 L4 24 Z" {F}/>'),
    "stepI": (10, 13, f'<path d="M10 2 V18" {W} stroke-width="4"/><path d="M3 13 L10 22 L17 13 Z" {F}/>'),
    "stepO": (18, 13, f'<path d="M4 18 Q4 4 18 4 Q30 4 30 14" {W} stroke-width="4"/>'
                      f'<path d="M23 12 L30 22 L36 12 Z" {F}/><rect x="2" y="21" width="10" height="4" {F}/>'),
    "stepT": (16, 13, f'<path d="M4 4 H28 M16 4 V24" {W} stroke-width="5"/>'),
    "monitor1l": (16, 13, f'<rect x="2" y="2" width="28" height="22" rx="2" {W} stroke-width="2"/><path d="M6 13 H26" {W} stroke-width="3"/>'),
    "monitor8l": (16, 13, f'<rect x="2" y="2" width="28" height="22" rx="2" {W} stroke-width="2"/>'
                          f'<rect x="6" y="8" width="20" height="10" {F}/>'),
    "monitorf": (16, 13, f'<rect x="2" y="2" width="28" height="22" rx="2" {F}/>'),
}

CHIP = """<svg xmlns="http://www.w3.org/2000/svg" width="170" height="230" viewBox="0 0 170 230">
  <defs>
    <linearGradient id="body" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#3a3a3a"/><stop offset="1" stop-color="#151515"/>
    </linearGradient>
  </defs>
  {pins}
  <rect x="25" y="8" width="120" height="214" rx="6" fill="url(#body)" stroke="#555" stroke-width="2"/>
  <path d="M73 8 A12 12 0 0 0 97 8" fill="#222" stroke="#555" stroke-width="2"/>
  <circle cx="40" cy="30" r="5" fill="#2a2a2a" stroke="#555"/>
  <text x="85" y="112" font-family="sans-serif" font-weight="bold" font-size="34" fill="#d8d8d8"
        text-anchor="middle">Z80</text>
  <text x="85" y="138" font-family="sans-serif" font-size="15" fill="#9a9a9a" text-anchor="middle">CPU</text>
  <text x="85" y="200" font-family="monospace" font-size="11" fill="#777" text-anchor="middle">8-BIT 3.5 MHz</text>
</svg>
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


for name, (w, h, body) in BUTTONS.items():
    write(os.path.join(ROOT, "image", "debugger", f"{name}.svg"),
          f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
          f'viewBox="0 0 36 {h * 36 // w}">{body}</svg>\n')
pins = []
for i in range(20):
    y = 14 + i * 10.5
    pins.append(f'<rect x="10" y="{y:.1f}" width="16" height="5" fill="#bbb"/>')
    pins.append(f'<rect x="144" y="{y:.1f}" width="16" height="5" fill="#bbb"/>')
write(os.path.join(ROOT, "images", "devices", "cpu", "ziloginside.svg"), CHIP.format(pins="\n  ".join(pins)))
