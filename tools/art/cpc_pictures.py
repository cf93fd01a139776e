#!/usr/bin/env python3
"""Writes the CPC family's interface pictures as SVG under assets/pictures (then run assets/rasterise.sh):
catalogue icons (64 x 64) and machine pictures (256 x 160) of the 664, the Plus models and the GX-4000, the tape
deck cases of the 464 and the 464 Plus, the Plus cartridge port, slot, cartridge and system-cartridge tiles, the
GX-4000 console and the eject icon. Flat shapes in the machines' colours; drawn at half the shown size for the big
cases (the views stretch them)."""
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


def keys(x0, y0, cols, rows, kw, kh, gap, fill, stagger=True):
    out = []
    for r in range(rows):
        off = (kw / 2 if stagger and r % 2 else 0)
        for c in range(cols):
            out.append(rect(x0 + off + c * (kw + gap), y0 + r * (kh + gap), kw, kh, fill, kw / 6))
    return out


STRIPES = ["#e33", "#3c3", "#36e"]


def stripes(x, y, w, h):
    return [rect(x, y + i * h, w, h - 1, c) for i, c in enumerate(STRIPES)]


# ---- catalogue icons and machine pictures -------------------------------------------------------------------

def cpc_picture(name, case, key, plus=False, disk=False, tape=False):
    b = [rect(12, 30, 232, 104, case, 10)]
    b += keys(24, 52, 10, 4, 13, 11, 4.5, key)
    if tape:
        b += [rect(196, 40, 40, 86, "#1c1c20", 4), rect(202, 52, 28, 18, "#555", 2)]
    if disk:
        b += [rect(196, 46, 40, 10, "#111", 2), rect(204, 62, 24, 4, "#c33", 1)]
    if plus:
        b += [rect(12, 122, 232, 12, "#d9d9dd", 4), rect(100, 34, 56, 8, "#111", 2)]
    b += stripes(24, 118 if not plus else 112, 60, 3)
    write("machines/" + name, 256, 160, b)


def cpc_icon(name, case, key, label):
    b = [rect(4, 18, 56, 30, case, 5)]
    b += keys(9, 24, 6, 2, 6, 5, 2.2, key)
    b += stripes(9, 39, 20, 2)
    b.append(text(48, 45, label, 9, "#fff"))
    write("icon/machine/" + name, 64, 64, b)


def gx_picture():
    b = [rect(40, 34, 176, 96, "#202024", 30), rect(70, 44, 116, 30, "#111", 6), rect(82, 50, 92, 16, "#333", 3)]
    b += [rect(60, 96, 20, 20, "#d33", 10), rect(176, 96, 20, 20, "#36e", 10)]
    b.append(text(128, 116, "GX-4000", 14, "#ddd"))
    write("machines/gx4000", 256, 160, b)
    i = [rect(6, 18, 52, 30, "#202024", 10), rect(18, 22, 28, 8, "#111", 2), rect(12, 36, 8, 8, "#d33", 4),
         rect(44, 36, 8, 8, "#36e", 4)]
    write("icon/machine/gx4000", 64, 64, i)


# ---- device panels --------------------------------------------------------------------------------------------

def tape_case_464():
    # 1758 x 528 shown; drawn at half size: the keyboard's right part with the deck bay on the right
    w, h = 879, 264
    b = [rect(0, 0, w, h, "#2a2a2e", 14), rect(8, 8, w - 16, h - 16, "#323236", 10)]
    b += keys(24, 30, 12, 5, 34, 30, 8, "#8c8c96")
    b += stripes(24, 232, 200, 5)
    # the bay: the door's window (349 x 228 at 42 from the right, 170 from the bottom), the name, the key well
    b += [rect(w - 210, 16, 196, 232, "#1c1c20", 8), rect(w - 196, 62, 176, 120, "#0c0c0e", 4)]
    b.append(text(w - 108, 204, "CPC 464", 14, "#ccc"))
    b.append(rect(w - 196, 218, 176, 34, "#151518", 4))
    write("devices/taperecorder/cpc464_chasis", w, h, b)


def tape_case_plus():
    # 1281 x 964 shown; drawn at half size: the right part of the keyboard unit, low in the picture (the picture
    # above it stays clear, so the machine's screen shows over the case), keys on the left, the deck bay on the
    # right under the door (355 x 229 at 40 from the right, 160 from the bottom) and the key well (six 61 x 75 keys,
    # 61 from the bottom)
    w, h = 640, 482
    top = 250
    b = [rect(0, top, w, h - top, "#d8d8dc", 18), rect(6, top + 6, w - 12, h - top - 12, "#ececf0", 14)]
    b += keys(22, top + 22, 10, 5, 30, 26, 7, "#4a4a50")
    b += stripes(22, top + 196, 150, 5)
    b.append(text(300, top + 210, "CPC 464 Plus", 16, "#333", "end"))
    # the bay, the door's window and the key well
    b += [rect(w - 222, top + 14, 212, h - top - 24, "#2a2a2e", 10), rect(w - 202, top + 32, 184, 124, "#111", 4)]
    b.append(rect(w - 214, top + 162, 164, 40, "#1c1c20", 5))
    write("devices/amstradcpc/plus_tape_chasis", w, h, b)


def cart_port():
    w, h = 918, 156
    b = [rect(0, 0, w, h, "#e8e8ec", 12), rect(0, 0, w, 20, "#d0d0d6", 12), rect(560, 36, 250, 90, "#c4c4ca", 8)]
    b.append(text(30, 96, "Amstrad", 30, "#333", "start"))
    b += stripes(30, 110, 120, 4)
    write("devices/amstradcpc/plus_cart_chasis", w, h, b)
    for name, rim in (("plus_cart_slot", "#444"), ("plus_cart_sloton", "#c70")):
        write("devices/amstradcpc/" + name, 230, 65, [rect(0, 0, 230, 65, rim, 6), rect(8, 20, 214, 26, "#111", 3)])
    c = [rect(0, 0, 230, 65, "#222", 8), rect(20, 12, 190, 44, "#ddd", 4), rect(20, 12, 190, 8, "#c33", 2)]
    write("devices/amstradcpc/plus_cart_cart", 230, 65, c)


def tiles():
    for lang, label, col in (("uk", "ENGLISH", "#36e"), ("es", "ESPAÑOL", "#e33"), ("fr", "FRANÇAIS", "#3a3")):
        b = [rect(10, 10, 140, 100, "#222", 10), rect(24, 24, 112, 60, "#eee", 4), rect(24, 24, 112, 12, col, 2)]
        b.append(text(80, 70, label, 13, "#222"))
        b.append(text(80, 100, "SYSTEM", 11, "#ccc"))
        write("devices/amstradcpc/plus_system_" + lang, 160, 120, b)
    g = [rect(10, 10, 140, 100, "#222", 10), rect(24, 24, 112, 60, "#eee", 4), rect(24, 24, 112, 12, "#c70", 2)]
    g.append(text(80, 70, "GAME", 16, "#222"))
    write("devices/amstradcpc/plus_game", 160, 120, g)
    e = ['<path d="M32 10 L56 38 H8 Z" fill="#fff"/>\n', rect(8, 44, 48, 10, "#fff", 2)]
    write("icon/eject", 64, 64, e)


def gx_console():
    w, h = 782, 596
    b = [rect(20, 80, w - 40, h - 120, "#202024", 120), rect(160, 110, w - 320, 150, "#151517", 20),
         rect(200, 140, w - 400, 40, "#0a0a0a", 8)]
    b += [rect(120, 360, 90, 90, "#d33", 45), rect(w - 210, 360, 90, 90, "#36e", 45)]
    b.append(text(w / 2, 420, "GX-4000", 40, "#ddd"))
    write("devices/amstradcpc/gx4000_chasis", w, h, b)


if __name__ == "__main__":
    cpc_picture("cpc664", "#2a2a2e", "#8c8c96", disk=True)
    cpc_picture("cpc464_plus", "#ececf0", "#555", plus=True, tape=True)
    cpc_picture("cpc6128_plus", "#ececf0", "#555", plus=True, disk=True)
    cpc_icon("cpc464", "#28282c", "#8c8c96", "464")
    cpc_icon("cpc664", "#28282c", "#8c8c96", "664")
    cpc_icon("cpc6128", "#3a3a40", "#aaa", "6128")
    cpc_icon("cpc464_plus", "#ececf0", "#555", "464+")
    cpc_icon("cpc6128_plus", "#ececf0", "#555", "6128+")
    gx_picture()
    tape_case_464()
    tape_case_plus()
    cart_port()
    tiles()
    gx_console()
