#!/usr/bin/env python3
"""Writes the SVG sources of the DivMMC and ZX-Uno pictures (drawn for this project): the DivMMC board, its SD
slot (normal and hovered) and its card (assets/pictures/kvo/devices/zxspectrum/divmmc_*.svg), the ZX-Uno boards
with their shadows (assets/pictures/kvo/device/zxuno*.svg), the ZX-Uno machine pictures (machines/zxuno*.svg) and
icons (icon/machine/zxuno*.svg). Rasterise them with rsvg-convert (assets/rasterise.sh does every picture)."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'  <defs>{defs}</defs>\n{body}\n</svg>\n')


def grad(name, top, bottom, vertical=True):
    x2, y2 = ("0", "1") if vertical else ("1", "0")
    return (f'<linearGradient id="{name}" x1="0" y1="0" x2="{x2}" y2="{y2}">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>')


def chip(x, y, w, h, pins=6, label=""):
    p = "".join(f'<rect x="{x + 6 + i * (w - 12) / max(1, pins - 1) - 2}" y="{y - 5}" width="4" height="5" fill="#bbb"/>'
                f'<rect x="{x + 6 + i * (w - 12) / max(1, pins - 1) - 2}" y="{y + h}" width="4" height="5" fill="#bbb"/>'
                for i in range(pins))
    t = (f'<text x="{x + w / 2}" y="{y + h / 2 + 4}" font-family="sans-serif" font-size="10" fill="#999" '
         f'text-anchor="middle">{label}</text>') if label else ""
    return p + f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="2" fill="#1b1b1f"/>' + t


def divmmc_board():
    # A green circuit board seen from above with its edge connector at the bottom, two chips, a LED and the
    # places of the two card slots (drawn by the slot pictures over it).
    traces = "".join(f'<path d="M{40 + i * 12} 258 V{232 - i * 2}" stroke="#4c9a4c" stroke-width="2" fill="none"/>'
                     for i in range(12))
    fingers = "".join(f'<rect x="{36 + i * 9.5}" y="262" width="6" height="26" fill="#d9b23a"/>' for i in range(30))
    return svg(360, 294, f"""  <rect x="4" y="4" width="352" height="286" rx="14" fill="url(#pcb)" stroke="#0d3b14" stroke-width="3"/>
  <rect x="26" y="258" width="308" height="36" fill="#0d3b14"/>
{fingers}
{traces}
  {chip(24, 176, 64, 32, 6, "EEPROM")}
  {chip(104, 176, 72, 32, 8, "RAM")}
  {chip(192, 176, 52, 32, 5, "CPLD")}
  <circle cx="330" cy="26" r="7" fill="#3ad13a" stroke="#0d3b14" stroke-width="2"/>
  <text x="340" y="246" font-family="sans-serif" font-weight="bold" font-size="20" fill="#e8f0e0" text-anchor="end">DivMMC</text>""",
               grad("pcb", "#2f7d3a", "#1c5526"))


def sdslot(hover):
    edge = "#f0a020" if hover else "#8a8a90"
    return svg(142, 152, f"""  <rect x="4" y="4" width="134" height="144" rx="6" fill="url(#metal)" stroke="{edge}" stroke-width="4"/>
  <rect x="18" y="14" width="106" height="10" rx="3" fill="#2a2a2e"/>
  <path d="M18 130 H124" stroke="#55555c" stroke-width="3"/>
  <g fill="#9a9aa2">""" + "".join(f'<rect x="{26 + i * 12}" y="104" width="7" height="18" rx="1"/>' for i in range(8)) + "</g>",
               grad("metal", "#d8d8de", "#a4a4ac"))


def card():
    # A blue SD card with its label and its contacts.
    return svg(112, 147, """  <path d="M6 6 H80 L106 32 V141 H6 Z" fill="url(#card)" stroke="#0c2450" stroke-width="3" stroke-linejoin="round"/>
  <rect x="16" y="52" width="80" height="60" rx="4" fill="#eef0f6"/>
  <text x="56" y="88" font-family="sans-serif" font-weight="bold" font-size="22" fill="#1d3f86" text-anchor="middle">SD</text>
  <g fill="#d9b23a">""" + "".join(f'<rect x="{14 + i * 10}" y="12" width="6" height="16" rx="1"/>' for i in range(7)) + "</g>",
               grad("card", "#2f64c0", "#1a3f86"))


def zxuno_board(v42):
    # The ZX-Uno board: a black square board with the FPGA, the RAM, the flash, the ports along its edges and
    # the SD card socket on the right edge where the card slides in.
    name = "ZX-UNO v4.2" if v42 else "ZX-UNO v4.1"
    ram = "2MB SRAM" if v42 else "512K SRAM"
    ports = "".join(f'<rect x="{40 + i * 70}" y="10" width="50" height="34" rx="3" fill="#7a7a82" stroke="#333"/>'
                    for i in range(5))
    return svg(480, 393, f"""  <rect x="20" y="20" width="440" height="353" rx="10" fill="url(#board)" stroke="#000" stroke-width="3"/>
{ports}
  {chip(150, 130, 130, 130, 12, "FPGA")}
  {chip(60, 290, 100, 40, 8, ram)}
  {chip(300, 290, 60, 30, 4, "FLASH")}
  <rect x="392" y="120" width="68" height="150" rx="4" fill="#c8c8ce" stroke="#555" stroke-width="3"/>
  <rect x="400" y="132" width="60" height="126" fill="#3a3a40"/>
  <circle cx="70" cy="80" r="9" fill="#e03030"/>
  <circle cx="100" cy="80" r="9" fill="#30c030"/>
  <text x="240" y="355" font-family="sans-serif" font-weight="bold" font-size="22" fill="#e8e8e8" text-anchor="middle">{name}</text>""",
               grad("board", "#2a2a30", "#121216"))


def zxuno_shadow():
    # A soft shadow along the board's lower and right edges, drawn over the board and the card.
    return svg(480, 393, """  <rect x="20" y="20" width="440" height="353" rx="10" fill="none" stroke="url(#sh)" stroke-width="16"/>""",
               grad("sh", "#0000", "#0008"))


def zxuno_machine(v42):
    # The machine in the library: the board in its case, seen from the front.
    badge = "4.2" if v42 else "4.1"
    return svg(480, 240, f"""  <rect x="40" y="40" width="400" height="160" rx="14" fill="url(#case)" stroke="#000" stroke-width="3"/>
  <rect x="60" y="60" width="360" height="90" rx="6" fill="#1a1a1e"/>
  <g fill="#7a7a82">""" + "".join(f'<rect x="{80 + i * 64}" y="75" width="44" height="28" rx="3"/>' for i in range(5)) + f"""</g>
  <text x="80" y="180" font-family="sans-serif" font-weight="bold" font-size="24" fill="#f0f0f0">ZX-UNO</text>
  <text x="400" y="180" font-family="sans-serif" font-size="20" fill="#f0a020" text-anchor="end">v{badge}</text>
  <rect x="330" y="118" width="70" height="20" rx="3" fill="#c8c8ce"/>""", grad("case", "#3c3c44", "#1c1c22"))


def zxuno_icon(v42):
    accent = "#f0a020" if v42 else "#3ad13a"
    return svg(64, 64, f"""  <rect x="6" y="10" width="52" height="44" rx="6" fill="#26262c" stroke="#000" stroke-width="2"/>
  <rect x="20" y="22" width="24" height="20" rx="2" fill="#444450"/>
  <text x="32" y="37" font-family="sans-serif" font-weight="bold" font-size="12" fill="{accent}" text-anchor="middle">U</text>
  <rect x="48" y="26" width="10" height="14" fill="#c8c8ce"/>""")


def write(rel, text):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    print(path)


def main():
    write("devices/zxspectrum/divmmc_board.svg", divmmc_board())
    write("devices/zxspectrum/divmmc_sdslot.svg", sdslot(False))
    write("devices/zxspectrum/divmmc_sdsloton.svg", sdslot(True))
    write("devices/zxspectrum/divmmc_card.svg", card())
    for v42, suffix in ((False, ""), (True, "42")):
        write(f"device/zxuno{suffix}.svg", zxuno_board(v42))
        write(f"device/zxuno{suffix}_shadow.svg", zxuno_shadow())
        write(f"machines/zxuno{suffix}.svg", zxuno_machine(v42))
        write(f"icon/machine/zxuno{suffix}.svg", zxuno_icon(v42))


if __name__ == "__main__":
    main()
