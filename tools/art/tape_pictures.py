#!/usr/bin/env python3
"""Writes the SVG sources of the tape deck's pictures (drawn for this project) under
assets/pictures/kvo/devices/taperecorder/ (the deck's body, door, keys, counter button, reel wheel and the
cassette), assets/pictures/kvo/icons/trash.svg and the +2 and +2A datacorders (their machines' right-hand
side with the built-in deck, door and keys) under assets/pictures/kvo/image/device/. Run assets/rasterise.sh
afterwards."""
import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")


def write(rel, w, h, body):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
                f'{body}</svg>\n')


def chasis():
    # 435 x 768: the deck standing upright; the cassette well sits where the panel puts the door
    # (366 x 255 at 52 from the right, 175 from the bottom), the keys along the bottom edge.
    w, h = 435, 768
    dx, dy = w - 52 - 366, h - 175 - 255
    grille = "".join(f'<rect x="60" y="{70 + i * 14}" width="315" height="6" rx="3" fill="#101012"/>'
                     for i in range(12))
    return w, h, f"""<defs>
  <linearGradient id="b" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#4a4a50"/>
    <stop offset="1" stop-color="#222226"/></linearGradient>
</defs>
<rect x="1" y="1" width="{w - 2}" height="{h - 2}" rx="26" fill="url(#b)" stroke="#0c0c0e" stroke-width="2"/>
<rect x="40" y="50" width="355" height="200" rx="14" fill="#1a1a1d"/>
{grille}
<rect x="40" y="258" width="40" height="22" rx="4" fill="#111"/>
<text x="96" y="276" font-family="DejaVu Sans" font-size="18" font-weight="bold" fill="#cfcfd4">DATA RECORDER</text>
<rect x="{dx - 12}" y="{dy - 12}" width="390" height="279" rx="12" fill="#141416"/>
<rect x="20" y="{h - 100}" width="{w - 40}" height="84" rx="10" fill="#141416"/>
"""


def door():
    w, h = 366, 255
    return w, h, f"""<defs>
  <linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff" stop-opacity="0.22"/>
    <stop offset="0.5" stop-color="#ffffff" stop-opacity="0.05"/><stop offset="1" stop-color="#ffffff" stop-opacity="0.12"/></linearGradient>
</defs>
<path fill-rule="evenodd" fill="#2c2c31" d="M0 10 A10 10 0 0 1 10 0 H356 A10 10 0 0 1 366 10 V245 A10 10 0 0 1 356 255 H10 A10 10 0 0 1 0 245 Z
 M22 24 V232 H344 V24 Z"/>
<rect x="22" y="24" width="322" height="208" fill="url(#g)"/>
<rect x="22" y="24" width="322" height="208" fill="none" stroke="#0d0d0f" stroke-width="3"/>
<rect x="150" y="6" width="66" height="12" rx="6" fill="#1a1a1d"/>
"""


def key(on):
    # A white key (tinted by the panel); pushed it sits lower and darker.
    w, h = 61, 67
    top = 12 if on else 2
    shade = "#bdbdbd" if on else "#ffffff"
    return w, h, f"""<rect x="2" y="{top + 6}" width="57" height="{h - top - 8}" rx="6" fill="#000" opacity="0.45"/>
<rect x="2" y="{top}" width="57" height="{h - top - 10}" rx="6" fill="{shade}"/>
<rect x="6" y="{top + 3}" width="49" height="10" rx="4" fill="#ffffff" opacity="{0.25 if on else 0.5}"/>
"""


def counter_button(on):
    w, h = 12, 18
    fill = "#d8d8d8" if on else "#9a9a9a"
    return w, h, f"""<rect x="1" y="1" width="10" height="16" rx="3" fill="#222"/>
<rect x="2.5" y="2.5" width="7" height="13" rx="2" fill="{fill}"/>
"""


def wheel():
    # 80 x 80: the reel's hub, white spokes on a clear disc, drawn over the ring of wound tape.
    w = h = 80
    teeth = "".join(
        f'<rect x="37" y="18" width="6" height="9" fill="#f4f4f4" transform="rotate({i * 60} 40 40)"/>'
        for i in range(6))
    spokes = "".join(
        f'<rect x="37.5" y="4" width="5" height="22" fill="#e9e9ec" transform="rotate({i * 120 + 30} 40 40)"/>'
        for i in range(3))
    return w, h, f"""<circle cx="40" cy="40" r="38" fill="#ffffff" fill-opacity="0.08" stroke="#e0e0e4" stroke-width="3"/>
{spokes}
<circle cx="40" cy="40" r="24" fill="#e9e9ec"/>
<circle cx="40" cy="40" r="16" fill="#2a2a2e"/>
{teeth}
"""


def cassette(body, label, stripe, tag):
    # 345 x 218: the cassette's shell with its label (names printed at (50, 23) and (28, 39)) and the window
    # around the reels (centres (101, 96) and (244, 96)); the reels are drawn over it.
    w, h = 345, 218
    holes = "".join(f'<circle cx="{x}" cy="96" r="42" fill="#1b1b1d"/>' for x in (101, 244))
    return w, h, f"""<rect x="1" y="1" width="343" height="216" rx="12" fill="{body}" stroke="#111" stroke-width="2"/>
<rect x="18" y="12" width="309" height="148" rx="8" fill="{label}"/>
<rect x="18" y="56" width="309" height="8" fill="{stripe}"/>
<rect x="18" y="136" width="309" height="8" fill="{stripe}"/>
<rect x="60" y="64" width="225" height="70" rx="12" fill="#242428"/>
{holes}
<rect x="130" y="72" width="85" height="50" rx="4" fill="#3b2b1a" opacity="0.65"/>
<path d="M70 218 L88 170 H257 L275 218 Z" fill="#2a2a2e"/>
<circle cx="118" cy="196" r="6" fill="#111"/><circle cx="227" cy="196" r="6" fill="#111"/>
<text x="300" y="35" font-family="DejaVu Sans" font-size="14" font-weight="bold" fill="{stripe}">{tag}</text>
"""


def trash():
    w = h = 24
    return w, h, """<path fill="#ffffff" d="M9 3 H15 L16 5 H20 V7 H4 V5 H8 Z M6 8 H18 L17 21 H7 Z"/>
<path stroke="#000" stroke-opacity="0.35" stroke-width="1.4" d="M10 10 V19 M14 10 V19"/>
"""


def datacorder_body(w, h, case, trim, stripes):
    # The machine's case seen from above, the datacorder well at the right: the door's place (331 x 194 at 60
    # from the right, 187 from the bottom) and the key row (49 x 53 keys at 48.5 from the bottom).
    dx, dy = w - 60 - 331, h - 187 - 194
    keys = "".join(f'<rect x="{w - 75 - i * 50 - 49 - 3}" y="{h - 48.5 - 53 - 3}" width="55" height="59" rx="5" '
                   f'fill="#0b0b0c"/>' for i in range(6))
    rainbow = "".join(f'<rect x="{250 + i * 18}" y="{h - 70}" width="14" height="40" fill="{c}" '
                      f'transform="skewX(-20)"/>' for i, c in enumerate(stripes))
    return w, h, f"""<defs>
  <linearGradient id="c" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{case}"/>
    <stop offset="1" stop-color="#101012"/></linearGradient>
</defs>
<rect x="1" y="1" width="{w - 2}" height="{h - 2}" rx="18" fill="url(#c)" stroke="#050505" stroke-width="2"/>
<rect x="20" y="20" width="{w - 40}" height="10" rx="5" fill="{trim}" opacity="0.5"/>
<rect x="{dx - 16}" y="{dy - 16}" width="363" height="226" rx="10" fill="#0e0e10"/>
<rect x="{dx - 16}" y="{h - 120}" width="363" height="90" rx="10" fill="#141416"/>
{keys}
{rainbow}
<text x="{dx}" y="{dy - 30}" font-family="DejaVu Sans" font-size="20" font-weight="bold" fill="{trim}">DATACORDER</text>
"""


def datacorder_door(w, h):
    return w, h, f"""<defs>
  <linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff" stop-opacity="0.2"/>
    <stop offset="0.5" stop-color="#ffffff" stop-opacity="0.04"/><stop offset="1" stop-color="#ffffff" stop-opacity="0.1"/></linearGradient>
</defs>
<path fill-rule="evenodd" fill="#26262a" d="M0 8 A8 8 0 0 1 8 0 H{w - 8} A8 8 0 0 1 {w} 8 V{h - 8} A8 8 0 0 1 {w - 8} {h} H8 A8 8 0 0 1 0 {h - 8} Z
 M18 16 V{h - 16} H{w - 18} V16 Z"/>
<rect x="18" y="16" width="{w - 36}" height="{h - 32}" fill="url(#g)"/>
"""


GLYPHS = {
    "rec": '<circle cx="24.5" cy="26" r="8" fill="#d01818"/>',
    "play": '<path d="M19 17 L33 26 L19 35 Z" fill="#e8e8e8"/>',
    "rew": '<path d="M24 18 L13 26 L24 34 Z M36 18 L25 26 L36 34 Z" fill="#e8e8e8"/>',
    "fwd": '<path d="M13 18 L24 26 L13 34 Z M25 18 L36 26 L25 34 Z" fill="#e8e8e8"/>',
    "eject": '<path d="M15 29 L24.5 18 L34 29 Z M15 32 H34 V36 H15 Z" fill="#e8e8e8"/>',
    "pause": '<path d="M17 18 H22 V34 H17 Z M27 18 H32 V34 H27 Z" fill="#e8e8e8"/>',
}


def datacorder_key(glyph, on, face):
    # 49 x 53; pushed it sits lower and darker.
    top = 7 if on else 1
    g = f'<g transform="translate(0 {top - 1})" opacity="{0.75 if on else 1}">{glyph}</g>' if glyph else ""
    return 49, 53, f"""<rect x="1" y="{top + 4}" width="47" height="{52 - top - 4}" rx="5" fill="#000" opacity="0.5"/>
<rect x="1" y="{top}" width="47" height="{52 - top - 6}" rx="5" fill="{face if not on else '#1c1c1e'}"/>
<rect x="4" y="{top + 2}" width="41" height="6" rx="3" fill="#ffffff" opacity="{0.08 if on else 0.16}"/>
{g}
"""


def main():
    d = "devices/taperecorder/"
    write(d + "chasis.svg", *chasis())
    write(d + "door.svg", *door())
    write(d + "key.svg", *key(False))
    write(d + "keyon.svg", *key(True))
    write(d + "counteroff.svg", *counter_button(False))
    write(d + "counteron.svg", *counter_button(True))
    write(d + "wheel.svg", *wheel())
    for name, body, label, stripe, tag in (("tap", "#303036", "#f2f0e6", "#c03020", "TAP"),
                                          ("tzx", "#2c3440", "#eef2f6", "#2060b0", "TZX"),
                                          ("pzx", "#34302c", "#f6f0e2", "#b07010", "PZX"),
                                          ("csw", "#2e3a30", "#eef6ee", "#208040", "CSW"),
                                          ("cdt", "#3a2e2e", "#f6eeee", "#a02060", "CDT"),
                                          ("tsx", "#30303a", "#f0eef6", "#6040b0", "TSX"),
                                          ("cas", "#383830", "#f6f6ea", "#808020", "CAS")):
        write(d + "tapes/" + name + ".svg", *cassette(body, label, stripe, tag))
    write("icons/trash.svg", *trash())
    d = "image/device/"
    write(d + "plus2_chasis.svg", *datacorder_body(1238, 493, "#3a3a3e", "#c8c8cc",
                                                    ("#d02020", "#f0c020", "#20a040", "#2080d0")))
    write(d + "plus2_door.svg", *datacorder_door(331, 194))
    for k, glyph in GLYPHS.items():
        write(d + f"plus2_{k}.svg", *datacorder_key(glyph, False, "#2e2e32"))
        write(d + f"plus2_{k}_on.svg", *datacorder_key(glyph, True, "#2e2e32"))
    write(d + "plus2a_chasis.svg", *datacorder_body(1238, 494, "#202024", "#d0d0d4",
                                                     ("#d02020", "#f0c020", "#20a040", "#2080d0")))
    write(d + "plus2a_door.svg", *datacorder_door(331, 195))
    write(d + "plus2a_key.svg", *datacorder_key(None, False, "#3a3a40"))
    write(d + "plus2a_key_on.svg", *datacorder_key(None, True, "#3a3a40"))


if __name__ == "__main__":
    main()
