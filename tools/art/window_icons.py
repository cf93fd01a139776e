#!/usr/bin/env python3
"""Writes the SVG sources of the emulation window's icons (drawn for this project):
assets/pictures/kvo/image/logox{32,48,128}.svg (the window icon) and
assets/pictures/kvo/icons/toolbar/NAME.svg (64 x 64 white glyphs of the toolbar atlas).
Run assets/rasterise.sh afterwards."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")

LOGO = """<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 128 128">
  <rect x="6" y="14" width="116" height="92" rx="14" fill="#1d2b36" stroke="#e8e8e8" stroke-width="6"/>
  <rect x="20" y="26" width="88" height="64" rx="6" fill="#0b3d52"/>
  <path d="M22 84 L52 54 L64 66 L84 40 L106 84 Z" fill="#f25c54"/>
  <path d="M40 84 L60 64 L76 80 Z" fill="#f7b32b"/>
  <rect x="44" y="108" width="40" height="10" rx="4" fill="#e8e8e8"/>
</svg>
"""

W = 'fill="none" stroke="#fff" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"'
F = 'fill="#fff"'
GLYPHS = {
    "audio": f'<path d="M10 24 H22 L36 12 V52 L22 40 H10 Z" {F}/><path d="M44 20 Q52 32 44 44 M50 14 Q62 32 50 50" {W}/>',
    "hammer": f'<path d="M14 20 L30 8 L40 18 L24 30 Z" {F}/><path d="M30 24 L54 52" fill="none" stroke="#fff" stroke-width="7" stroke-linecap="round"/>',
    "card": f'<path d="M16 6 H40 L50 16 V58 H16 Z" {W}/><path d="M24 8 V18 M31 8 V18 M38 8 V18" {W}/>',
    "tv": f'<rect x="6" y="14" width="52" height="36" rx="5" {W}/><path d="M24 4 L32 14 L40 4 M22 58 H42" {W}/>',
    "pause": f'<rect x="14" y="10" width="12" height="44" rx="2" {F}/><rect x="38" y="10" width="12" height="44" rx="2" {F}/>',
    "power": f'<path d="M20 16 A20 20 0 1 0 44 16" {W}/><path d="M32 6 V32" {W}/>',
    "reset": f'<path d="M48 32 A16 16 0 1 1 40 18" {W}/><path d="M34 8 L44 18 L32 24" {W}/>',
    "warp": f'<path d="M8 12 L28 32 L8 52 Z M32 12 L52 32 L32 52 Z" {F}/>',
    "sd": f'<path d="M18 6 H42 L50 14 V58 H18 Z" {W}/><text x="34" y="44" font-family="sans-serif" font-weight="bold" font-size="16" text-anchor="middle" {F}>SD</text>',
    "tape": f'<rect x="6" y="14" width="52" height="36" rx="4" {W}/><circle cx="22" cy="30" r="6" {W}/><circle cx="42" cy="30" r="6" {W}/>',
    "gear": f'<circle cx="32" cy="32" r="10" {W}/><path d="M32 6 V14 M32 50 V58 M6 32 H14 M50 32 H58 M14 14 L20 20 M44 44 L50 50 M50 14 L44 20 M14 50 L20 44" {W}/>',
    "disk": f'<path d="M10 8 H46 L56 18 V56 H10 Z" {W}/><rect x="20" y="8" width="22" height="14" {F}/><rect x="18" y="36" width="30" height="20" rx="2" {W}/>',
    "rom": f'<rect x="14" y="10" width="36" height="44" rx="3" {W}/><path d="M6 18 H14 M6 28 H14 M6 38 H14 M6 48 H14 M50 18 H58 M50 28 H58 M50 38 H58 M50 48 H58" {W}/>',
    "dandanator": f'<path d="M12 10 H52 V40 L40 54 H12 Z" {W}/><path d="M22 22 H42 M22 32 H36" {W}/>',
    "romba": f'<rect x="8" y="20" width="48" height="30" rx="4" {W}/><path d="M16 20 V12 H48 V20" {W}/><circle cx="32" cy="35" r="6" {F}/>',
    "cart": f'<path d="M12 8 H52 V56 H12 Z" {W}/><rect x="20" y="16" width="24" height="18" {F}/><path d="M18 48 H46" {W}/>',
    "chip": f'<rect x="16" y="16" width="32" height="32" rx="3" {W}/><path d="M24 8 V16 M32 8 V16 M40 8 V16 M24 48 V56 M32 48 V56 M40 48 V56 M8 24 H16 M8 40 H16 M48 24 H56 M48 40 H56" {W}/>',
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


for s in (32, 48, 128):
    write(os.path.join(ROOT, "image", f"logox{s}.svg"), LOGO.format(s=s))
for name, body in GLYPHS.items():
    write(os.path.join(ROOT, "icons", "toolbar", f"{name}.svg"),
          f'<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">{body}</svg>\n')
