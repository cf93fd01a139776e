#!/usr/bin/env python3
"""Writes the SVG sources of the devices panel's and the cartridge slots' pictures (drawn for this project):
assets/pictures/kvo/logo.svg (the default device tile picture), assets/pictures/kvo/devices/categories/*.svg and
devices/zxspectrum/divmmc.svg (the add-on catalogue's category pictures), the Spectrum add-ons' tiles
(devices/zxspectrum/aymagic, turbosound, kmouse, multiface1, multiface128, multiface3), and devices/msx/cart/*.svg (the
cartridge from the top and the side, the slot with its hover state, the console's chassis). Run
assets/rasterise.sh afterwards."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'  <defs>{defs}</defs>\n{body}\n</svg>\n')


def grad(name, top, bottom, vertical=True):
    x2, y2 = ("0", "1") if vertical else ("1", "0")
    return (f'<linearGradient id="{name}" x1="0" y1="0" x2="{x2}" y2="{y2}">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>')


def logo():
    # A chip with pins and the letter K, the default picture of a device without an icon.
    pins = "".join(f'<rect x="{52 + i * 20}" y="28" width="8" height="22" rx="2" fill="#b8b8c0"/>'
                   f'<rect x="{52 + i * 20}" y="150" width="8" height="22" rx="2" fill="#b8b8c0"/>' for i in range(5))
    return svg(200, 200, f"""  <rect x="36" y="46" width="128" height="108" rx="12" fill="url(#chip)" stroke="#0a0a0c" stroke-width="3"/>
{pins}
  <circle cx="54" cy="64" r="6" fill="#55555c"/>
  <path d="M80 72 V128 M80 102 L114 72 M90 94 L118 128" stroke="#f0a020" stroke-width="11" fill="none"
        stroke-linecap="round" stroke-linejoin="round"/>""", grad("chip", "#3c3c44", "#1c1c22"))


def divmmc():
    # An interface box with its edge connector and an SD card half inserted.
    return svg(270, 300, """  <rect x="40" y="70" width="190" height="150" rx="10" fill="url(#box)" stroke="#111" stroke-width="3"/>
  <rect x="60" y="220" width="150" height="22" fill="#c9a227"/>
  <g fill="#8a6d12">""" + "".join(f'<rect x="{64 + i * 9}" y="222" width="5" height="18"/>' for i in range(16)) + """</g>
  <path d="M150 30 H205 L215 40 V110 H150 Z" fill="#2a5db0" stroke="#0c2450" stroke-width="3"/>
  <rect x="158" y="40" width="36" height="26" rx="3" fill="#e8e8f0"/>
  <rect x="60" y="150" width="70" height="14" rx="4" fill="#d01818"/>
  <circle cx="200" cy="190" r="8" fill="#3ad13a"/>""", grad("box", "#4a4a50", "#202024"))


def audio():
    # A loudspeaker with three sound waves.
    waves = "".join(f'<path d="M{170 + i * 26} {150 - 30 - i * 22} Q{200 + i * 32} 150 {170 + i * 26} '
                    f'{150 + 30 + i * 22}" stroke="#f0a020" stroke-width="10" fill="none" stroke-linecap="round"/>'
                    for i in range(3))
    return svg(270, 300, f"""  <path d="M50 115 H95 L150 70 V230 L95 185 H50 Z" fill="url(#spk)" stroke="#111" stroke-width="4"
        stroke-linejoin="round"/>
{waves}""", grad("spk", "#d8d8e0", "#808088"))


def mouse():
    # A two-button mouse with its cable.
    return svg(270, 300, """  <path d="M135 20 C135 50 100 50 135 80" stroke="#333" stroke-width="6" fill="none"/>
  <rect x="70" y="80" width="130" height="190" rx="62" fill="url(#body)" stroke="#111" stroke-width="4"/>
  <path d="M135 80 V160 M72 160 H198" stroke="#111" stroke-width="4"/>
  <rect x="126" y="104" width="18" height="36" rx="9" fill="#444"/>""", grad("body", "#f4f4f6", "#a8a8b0"))


def soundcard(chips):
    # An interface box with its edge connector, one or two AY chips and a jack socket.
    body = "".join(f'<rect x="{62 + i * 78}" y="100" width="62" height="80" rx="4" fill="#18181c" stroke="#000" '
                   f'stroke-width="2"/><text x="{93 + i * 78}" y="146" font-family="sans-serif" font-size="20" '
                   f'font-weight="bold" fill="#e0e0e8" text-anchor="middle">AY</text>' for i in range(chips))
    return svg(270, 300, f"""  <rect x="40" y="70" width="190" height="150" rx="10" fill="url(#box)" stroke="#111" stroke-width="3"/>
  <rect x="60" y="220" width="150" height="22" fill="#c9a227"/>
  <g fill="#8a6d12">""" + "".join(f'<rect x="{64 + i * 9}" y="222" width="5" height="18"/>' for i in range(16)) + f"""</g>
{body}
  <circle cx="205" cy="92" r="11" fill="#101014" stroke="#b8b8c0" stroke-width="4"/>""",
               grad("box", "#2f5a3a" if chips == 1 else "#5a2f4a", "#141a16"))


def multiface(label, colour):
    # A Multiface: a box with the red button on top, its label and the through connector.
    return svg(270, 300, f"""  <rect x="40" y="70" width="190" height="150" rx="10" fill="url(#box)" stroke="#111" stroke-width="3"/>
  <rect x="60" y="220" width="150" height="22" fill="#c9a227"/>
  <g fill="#8a6d12">""" + "".join(f'<rect x="{64 + i * 9}" y="222" width="5" height="18"/>' for i in range(16)) + f"""</g>
  <rect x="115" y="40" width="40" height="30" rx="6" fill="#d01818" stroke="#600" stroke-width="3"/>
  <rect x="58" y="96" width="154" height="36" rx="4" fill="{colour}"/>
  <text x="135" y="122" font-family="sans-serif" font-size="22" font-weight="bold" fill="#ffffff"
        text-anchor="middle">MULTIFACE</text>
  <text x="135" y="188" font-family="sans-serif" font-size="34" font-weight="bold" fill="#f0f0f4"
        text-anchor="middle">{label}</text>""", grad("box", "#3a3a42", "#18181c"))


def cart():
    # The cartridge from the top: 245 x 65 with a recessed label strip (the name is written over it).
    return svg(245, 65, """  <path d="M4 4 H241 V52 L229 61 H16 L4 52 Z" fill="url(#shell)" stroke="#111" stroke-width="3"/>
  <rect x="28" y="18" width="186" height="32" rx="3" fill="#f4f0e0" stroke="#9a9480" stroke-width="2"/>
  <rect x="28" y="18" width="186" height="6" fill="#c03030"/>""", grad("shell", "#505058", "#26262c"))


def cartside():
    # The cartridge seen from its side: 400 x 259, the large label holding the name and the information text.
    ribs = "".join(f'<rect x="{30 + i * 24}" y="229" width="12" height="18" rx="2" fill="#1c1c20"/>'
                   for i in range(15))
    return svg(400, 259, f"""  <path d="M8 8 H392 V236 L372 252 H28 L8 236 Z" fill="url(#shell)" stroke="#111" stroke-width="3"/>
{ribs}
  <rect x="32" y="24" width="336" height="184" rx="6" fill="#f7f3e6" stroke="#a8a290" stroke-width="2"/>
  <rect x="32" y="24" width="336" height="10" fill="#c03030"/>
  <rect x="32" y="196" width="336" height="12" fill="#2a5db0"/>""", grad("shell", "#54545c", "#24242a"))


def chasis():
    # The console's top: 954 x 544 with two slot openings where the slot buttons sit (right 380 and right 70,
    # 298 x 55, bottom 40 above the panel's bottom edge, which lies 400 below the chassis's bottom).
    def opening(x):
        return (f'<rect x="{x - 8}" y="{544 - 400 - 40 - 55 - 8}" width="314" height="71" rx="10" fill="#121216"/>')
    return svg(954, 544, f"""  <rect x="0" y="0" width="954" height="544" rx="36" fill="url(#body)"/>
  <rect x="16" y="16" width="922" height="512" rx="28" fill="none" stroke="#5a5a64" stroke-width="4"/>
  {opening(954 - 380 - 298 + 10)}
  {opening(954 - 70 - 298 + 10)}
  <rect x="60" y="40" width="140" height="14" rx="7" fill="#c03030"/>
  <rect x="60" y="250" width="834" height="6" rx="3" fill="#2c2c32"/>
  <rect x="60" y="280" width="834" height="6" rx="3" fill="#2c2c32"/>""", grad("body", "#46464e", "#1e1e24"))


def slot(on):
    edge = "#f0a020" if on else "#3a3a44"
    return svg(298, 55, f"""  <rect x="2" y="2" width="294" height="51" rx="8" fill="#08080a" stroke="{edge}" stroke-width="4"/>
  <rect x="20" y="22" width="258" height="10" rx="4" fill="#26262c"/>
  <g fill="#8a6d12">""" + "".join(f'<rect x="{26 + i * 12}" y="24" width="6" height="6"/>' for i in range(21)) + "</g>")


PICTURES = {
    "logo.svg": logo,
    "devices/zxspectrum/divmmc.svg": divmmc,
    "devices/categories/zxspectrum/audio.svg": audio,
    "devices/categories/mouse.svg": mouse,
    "devices/zxspectrum/aymagic.svg": lambda: soundcard(1),
    "devices/zxspectrum/turbosound.svg": lambda: soundcard(2),
    "devices/zxspectrum/kmouse.svg": mouse,
    "devices/zxspectrum/multiface1.svg": lambda: multiface("ONE", "#2a5db0"),
    "devices/zxspectrum/multiface128.svg": lambda: multiface("128", "#b06a2a"),
    "devices/zxspectrum/multiface3.svg": lambda: multiface("3", "#2a9a6a"),
    "devices/msx/cart/cart.svg": cart,
    "devices/msx/cart/cartside.svg": cartside,
    "devices/msx/cart/chasis.svg": chasis,
    "devices/msx/cart/slot.svg": lambda: slot(False),
    "devices/msx/cart/sloton.svg": lambda: slot(True),
}

if __name__ == "__main__":
    for rel, make in PICTURES.items():
        path = os.path.join(ROOT, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(make())
        print(path)
