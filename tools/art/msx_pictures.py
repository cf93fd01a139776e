#!/usr/bin/env python3
"""Writes the MSX computers' pictures (SVG sources under assets/pictures/kvo): the machine seen from above
(750 x 477, its cartridge slot where the cartridge panel puts its slot button: x 440-674, y 29-83) and the
64 x 64 machine icons, for the HX-10, HX-10D and HX-10S. Rasterise them with assets/rasterise.sh."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")

MODELS = [("hx10", "HX-10", "64K"), ("hx10d", "HX-10D", "64K"), ("hx10s", "HX-10S", "16K")]


def rect(x, y, w, h, fill, rx=0, extra=""):
    return '<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" rx="%.1f" fill="%s"%s/>' % (x, y, w, h, rx, fill, extra)


def key(out, x, y, w, h, top="#44454c", side="#1c1c20"):
    out.append(rect(x, y, w, h, side, 3))
    out.append(rect(x + 2, y + 1.5, w - 4, h - 6, top, 2.5))


def machine(label, ram):
    o = ['<svg xmlns="http://www.w3.org/2000/svg" width="750" height="477" viewBox="0 0 750 477">',
         '<defs><linearGradient id="body" x1="0" y1="0" x2="0" y2="1">'
         '<stop offset="0" stop-color="#3a3b40"/><stop offset="1" stop-color="#1d1e22"/></linearGradient>'
         '<linearGradient id="plate" x1="0" y1="0" x2="0" y2="1">'
         '<stop offset="0" stop-color="#55565c"/><stop offset="1" stop-color="#303136"/></linearGradient></defs>']
    # shadow and case
    o.append(rect(14, 14, 730, 458, "#000", 22, ' fill-opacity="0.35"'))
    o.append(rect(6, 6, 730, 458, "url(#body)", 22))
    o.append(rect(6, 6, 730, 96, "#2c2d32", 22))
    o.append(rect(6, 80, 730, 22, "#2c2d32"))
    o.append(rect(6, 101, 730, 2, "#111"))
    # cartridge slot: a metal plate with the opening
    o.append(rect(440, 29, 234, 54, "url(#plate)", 6))
    o.append(rect(452, 44, 210, 22, "#07070a", 3))
    o.append(rect(452, 44, 210, 4, "#000"))
    o.append('<text x="557" y="80" font-family="sans-serif" font-size="10" fill="#b8b8c0" text-anchor="middle">'
             'CARTRIDGE</text>')
    # name plate
    o.append('<text x="34" y="52" font-family="sans-serif" font-weight="bold" font-size="26" fill="#e8e8ec"'
             ' letter-spacing="3">TOSHIBA</text>')
    o.append('<text x="34" y="80" font-family="sans-serif" font-size="15" fill="#c8c8d0">%s</text>' % label)
    o.append(rect(240, 34, 86, 40, "none", 4, ' stroke="#d0d0d8" stroke-width="2"'))
    o.append('<text x="283" y="63" font-family="sans-serif" font-weight="bold" font-style="italic" font-size="24"'
             ' fill="#d0d0d8" text-anchor="middle">MSX</text>')
    o.append('<text x="370" y="62" font-family="sans-serif" font-size="13" fill="#9a9aa2">%s RAM</text>' % ram)
    # power lamp
    o.append('<circle cx="712" cy="56" r="6" fill="#d22"/><circle cx="710" cy="54" r="2" fill="#f88"/>')
    # keyboard well
    o.append(rect(24, 118, 694, 330, "#141418", 10))
    # function keys
    for i in range(5):
        key(o, 40 + i * 62, 130, 56, 24, top="#8a8c94", side="#3a3b40")
    for i, name in enumerate(["HOME", "INS", "DEL"]):
        key(o, 470 + i * 52, 130, 46, 24, top="#6a6c74", side="#2a2b30")
    kw, pitch = 36, 40
    rows = [(40, 14), (58, 13), (68, 12), (84, 11)]
    y = 168
    for x0, n in rows:
        for i in range(n):
            key(o, x0 + i * pitch, y, kw, 38)
        y += 44
    # wide keys at the row ends
    key(o, 588, 212, 62, 38)
    key(o, 548, 256, 102, 38)
    key(o, 40, 300, 40, 38)
    key(o, 524, 300, 126, 38)
    # space bar and the keys beside it
    key(o, 150, 348, 320, 40)
    key(o, 84, 348, 60, 40)
    key(o, 476, 348, 60, 40)
    # cursor keys
    key(o, 664, 300, 44, 40, top="#6a6c74")
    key(o, 618, 348, 44, 40, top="#6a6c74")
    key(o, 664, 348, 44, 40, top="#6a6c74")
    key(o, 664, 396, 44, 40, top="#6a6c74")
    o.append('</svg>')
    return "\n".join(o) + "\n"


def icon(label):
    o = ['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">']
    o.append(rect(2, 18, 60, 28, "#2a2b30", 3))
    o.append(rect(2, 44, 60, 2, "#000", 0, ' fill-opacity="0.35"'))
    o.append(rect(38, 20, 20, 5, "#55565c", 1))
    o.append(rect(40, 21.5, 16, 2, "#07070a"))
    o.append('<text x="5" y="25" font-family="sans-serif" font-weight="bold" font-size="6" fill="#e8e8ec">MSX</text>')
    for r in range(4):
        for i in range(11 - (r > 2)):
            o.append(rect(5 + r * 1.2 + i * 5, 28 + r * 4, 4, 3, "#55565c", 0.6))
    o.append('</svg>')
    return "\n".join(o) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


for name, label, ram in MODELS:
    write(os.path.join(ROOT, "machines", "toshiba_%s.svg" % name), machine(label, ram))
    write(os.path.join(ROOT, "icon", "machine", "%s.svg" % name), icon(label))
