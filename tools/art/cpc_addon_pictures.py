#!/usr/bin/env python3
"""Writes the pictures of the CPC add-ons as SVG under assets/pictures (then run assets/rasterise.sh): the X-Mem
board (360 x 270), the CPC Dandanator and ROMBA cartridges (360 x 241) and the AMX mouse and Multiplay tiles
(64 x 64). Flat shapes: boards in green with chips and an edge connector, cartridges as cases with a label."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")


def write(rel, w, h, body):
    path = os.path.join(ROOT, rel + ".svg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n' % (w, h, w, h))
        f.write("".join(body))
        f.write("</svg>\n")


def rect(x, y, w, h, fill, rx=0, extra=""):
    return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"%s/>\n' % (x, y, w, h, rx, fill, extra)


def text(x, y, s, size, fill, anchor="middle", weight="bold"):
    return ('<text x="%g" y="%g" font-family="DejaVu Sans" font-size="%g" font-weight="%s" fill="%s" '
            'text-anchor="%s">%s</text>\n' % (x, y, size, weight, fill, anchor, s))


def chip(x, y, w, h, pins, label=""):
    b = [rect(x, y, w, h, "#1b1b1f", 3)]
    step = w / (pins + 1)
    for i in range(pins):
        b.append(rect(x + step * (i + 1) - 2, y - 5, 4, 5, "#c8c8c8"))
        b.append(rect(x + step * (i + 1) - 2, y + h, 4, 5, "#c8c8c8"))
    if label:
        b.append(text(x + w / 2, y + h / 2 + 5, label, 13, "#aaa", weight="normal"))
    return b


def edge(x, y, w, h, n):
    b = [rect(x, y, w, h, "#0f5c2e")]
    step = w / n
    for i in range(n):
        b.append(rect(x + i * step + 2, y + 2, step - 4, h - 4, "#e2b13c", 1))
    return b


def xmem():
    b = [rect(4, 4, 352, 226, "#17803f", 10), rect(4, 4, 352, 226, "none", 10, ' stroke="#0c4d25" stroke-width="4"')]
    for i in range(4):
        b += chip(24 + i * 80, 34, 64, 40, 8, "512K" if i == 0 else "RAM")
    b += chip(24, 104, 150, 52, 14, "FLASH 29C040")
    b += chip(200, 110, 60, 40, 6, "CPLD")
    b += [rect(280, 104, 56, 60, "#222", 4), rect(288, 112, 12, 20, "#ddd", 2), rect(306, 112, 12, 20, "#ddd", 2),
          rect(324, 112, 4, 20, "#ddd", 1)]
    b += [text(180, 206, "X-MEM", 28, "#f2f2f2")]
    b += edge(40, 232, 280, 34, 25)
    write("devices/amstradcpc/xmem", 360, 270, b)


def cartridge(name, label, case, band):
    b = [rect(20, 6, 320, 200, case, 14), rect(20, 6, 320, 200, "none", 14, ' stroke="#0006" stroke-width="3"'),
         rect(44, 30, 272, 116, band, 8), text(180, 100, label, 34, "#fff"),
         rect(44, 160, 272, 10, "#0003", 3), rect(44, 178, 272, 10, "#0003", 3)]
    b += edge(60, 206, 240, 30, 20)
    write("device/amstradcpc/" + name, 360, 241, b)


def mouse():
    b = [rect(16, 6, 32, 52, "#e8e4da", 14), rect(16, 6, 32, 20, "#cfc9bc", 10), rect(31, 6, 2, 20, "#888"),
         rect(30, 0, 4, 8, "#333")]
    write("devices/amstradcpc/amxmouse", 64, 64, b)


def multiplay():
    b = [rect(4, 16, 56, 34, "#2a2a30", 6), rect(10, 24, 18, 12, "#bbb", 3), rect(36, 24, 18, 12, "#bbb", 3),
         text(32, 46, "MP", 10, "#e33")]
    write("devices/amstradcpc/multiplay", 64, 64, b)


if __name__ == "__main__":
    xmem()
    cartridge("cpcdandanator", "DANDANATOR", "#2b2b33", "#c0392b")
    cartridge("romba", "ROMBA", "#e9e6df", "#2c6fb7")
    mouse()
    multiplay()
