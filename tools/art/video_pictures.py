#!/usr/bin/env python3
"""Writes the SVG sources of the monitor picture and the video presets' pictures (drawn for this project):
assets/pictures/kvo/devices/monitor_screen.svg (the monitor around the emulated picture: its screen opening and
its front panel's LCD window sit where kvo.view.emulation's SCREEN and LCD fractions put the picture and the
LCD lines) and assets/pictures/kvo/icon/video/NAME.svg (128 x 96). Run assets/rasterise.sh afterwards."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "pictures", "kvo")

# The monitor is drawn on a 1440 x 1080 canvas (4:3, the picture's aspect); rasterised at 1280 x 960.
W, H = 1440.0, 1080.0
SCREEN = (0.058866279069767, 0.068518518518519, 0.88372093023256, 0.84444444444444)
LCD = (0.78713662790698, 0.95648148148148, 0.18452034883721, 0.035185185185185)


def rect(f):
    return f[0] * W, f[1] * H, f[2] * W, f[3] * H


def rounded(x, y, w, h, r):
    return (f"M{x + r:.2f} {y:.2f} H{x + w - r:.2f} A{r} {r} 0 0 1 {x + w:.2f} {y + r:.2f} V{y + h - r:.2f} "
            f"A{r} {r} 0 0 1 {x + w - r:.2f} {y + h:.2f} H{x + r:.2f} A{r} {r} 0 0 1 {x:.2f} {y + h - r:.2f} "
            f"V{y + r:.2f} A{r} {r} 0 0 1 {x + r:.2f} {y:.2f} Z")


def monitor():
    sx, sy, sw, sh = rect(SCREEN)
    lx, ly, lw, lh = rect(LCD)
    outer = rounded(0, 0, W, H, 22)
    hole = rounded(sx, sy, sw, sh, 30)
    rim = rounded(sx - 14, sy - 14, sw + 28, sh + 28, 40)
    vents = "".join(f'<rect x="{150 + i * 26}" y="1030" width="12" height="36" rx="6" fill="#141416"/>'
                    for i in range(8))
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="960" viewBox="0 0 {W:.0f} {H:.0f}">
  <defs>
    <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#3a3a3e"/><stop offset="0.5" stop-color="#2a2a2d"/><stop offset="1" stop-color="#1d1d20"/>
    </linearGradient>
    <linearGradient id="rim" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#0c0c0d"/><stop offset="1" stop-color="#3c3c40"/>
    </linearGradient>
    <linearGradient id="lcd" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#040806"/><stop offset="1" stop-color="#0b1510"/>
    </linearGradient>
  </defs>
  <path d="{outer} {hole}" fill="url(#body)" fill-rule="evenodd"/>
  <path d="{outer}" fill="none" stroke="#55555a" stroke-width="4"/>
  <path d="{rim} {hole}" fill="url(#rim)" fill-rule="evenodd"/>
  <path d="{hole}" fill="none" stroke="#000" stroke-width="6"/>
  <path d="M60 {sy + sh + 30:.0f} H{W - 60:.0f}" stroke="#18181a" stroke-width="3"/>
  {vents}
  <circle cx="{lx - 52:.1f}" cy="{ly + lh / 2:.1f}" r="9" fill="#0e2a12" stroke="#000" stroke-width="2"/>
  <circle cx="{lx - 52:.1f}" cy="{ly + lh / 2:.1f}" r="5" fill="#35d04a"/>
  <rect x="{lx - 10:.1f}" y="{ly - 5:.1f}" width="{lw + 20:.1f}" height="{lh + 10:.1f}" rx="7" fill="#101012" stroke="#4a4a4f" stroke-width="2"/>
  <rect x="{lx - 4:.1f}" y="{ly - 2:.1f}" width="{lw + 8:.1f}" height="{lh + 4:.1f}" rx="3" fill="url(#lcd)"/>
</svg>
"""


# Preset pictures: a flat panel on a stand or a tube monitor, its picture drawn in the preset's manner.
def picture(kind, x, y, w, h, clip):
    """Shapes of a small scene (sky, hills, sun) inside the screen rectangle."""
    colours = {"colour": ("#2a6fdb", "#3bb54a", "#f7c531", "#d8473c"),
               "grey": ("#6d6d6d", "#9a9a9a", "#e6e6e6", "#4a4a4a"),
               "green": ("#0b3d1c", "#2fa85a", "#8df7a8", "#17703a")}[kind]
    sky, hill, sun, house = colours
    return (f'<g clip-path="url(#{clip})"><rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{sky}"/>'
            f'<circle cx="{x + w * 0.75}" cy="{y + h * 0.3}" r="{h * 0.16}" fill="{sun}"/>'
            f'<path d="M{x} {y + h * 0.75} Q{x + w * 0.3} {y + h * 0.45} {x + w * 0.6} {y + h * 0.7} T{x + w} {y + h * 0.6} '
            f'V{y + h} H{x} Z" fill="{hill}"/>'
            f'<rect x="{x + w * 0.18}" y="{y + h * 0.5}" width="{w * 0.18}" height="{h * 0.22}" fill="{house}"/></g>')


def lines(x, y, w, h, step, opacity, clip):
    ys = "".join(f'<rect x="{x}" y="{y + i:.1f}" width="{w}" height="{step / 2:.1f}" fill="#000"/>'
                 for i in frange(0, h, step))
    return f'<g clip-path="url(#{clip})" opacity="{opacity}">{ys}</g>'


def frange(a, b, s):
    v = a
    while v < b:
        yield v
        v += s


def fringe(x, y, w, h, clip):
    return (f'<g clip-path="url(#{clip})" opacity="0.45"><rect x="{x + w * 0.18 + 2}" y="{y + h * 0.5}" '
            f'width="{w * 0.18}" height="{h * 0.22}" fill="none" stroke="#f0f" stroke-width="1.5"/>'
            f'<circle cx="{x + w * 0.75 - 2}" cy="{y + h * 0.3}" r="{h * 0.16}" fill="none" stroke="#0ff" stroke-width="1.5"/></g>')


def icon(name):
    flat = name.startswith("lcd")
    kind = {"crtbw": "grey", "gt65": "green"}.get(name, "colour")
    clip = "screen"
    parts = []
    if flat:
        parts.append('<rect x="56" y="78" width="16" height="10" fill="#555"/><rect x="38" y="86" width="52" height="6" rx="3" fill="#666"/>')
        parts.append('<rect x="6" y="8" width="116" height="72" rx="4" fill="#1b1b1d" stroke="#777" stroke-width="2"/>')
        x, y, w, h = 11, 13, 106, 62
        parts.append(f'<clipPath id="{clip}"><rect x="{x}" y="{y}" width="{w}" height="{h}"/></clipPath>')
    else:
        body = "#c9c3b4" if name == "gt65" else "#3a3a3e"
        parts.append(f'<rect x="30" y="80" width="68" height="10" rx="3" fill="#555"/>')
        parts.append(f'<rect x="6" y="4" width="116" height="80" rx="12" fill="{body}" stroke="#111" stroke-width="2"/>')
        x, y, w, h = 16, 12, 96, 64
        r = 3 if name == "crtflat" else 14
        parts.append(f'<rect x="{x - 3}" y="{y - 3}" width="{w + 6}" height="{h + 6}" rx="{r + 2}" fill="#111"/>')
        parts.append(f'<clipPath id="{clip}"><rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}"/></clipPath>')
    parts.append(picture(kind, x, y, w, h, clip))
    if name in ("lcdcomp", "crtcomp"):
        parts.append(fringe(x, y, w, h, clip))
    if name == "lcd576i":
        parts.append(lines(x, y, w, h, 3, 0.25, clip))
    if not flat:
        parts.append(lines(x, y, w, h, 4, 0.35, clip))
        if name != "crtflat":
            parts.append(f'<g clip-path="url(#{clip})"><ellipse cx="{x + w * 0.3}" cy="{y + h * 0.2}" rx="{w * 0.35}" '
                         f'ry="{h * 0.18}" fill="#fff" opacity="0.12"/></g>')
            parts.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" fill="none" stroke="#000" '
                         f'stroke-width="6" opacity="0.5" clip-path="url(#{clip})"/>')
    if name == "gt65":
        parts.append('<circle cx="104" cy="80" r="2.5" fill="#2fd060"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="128" height="96" viewBox="0 0 128 96">\n  '
            + "\n  ".join(parts) + "\n</svg>\n")


def write(rel, text):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


write("devices/monitor_screen.svg", monitor())
for n in ("lcd", "lcd576i", "lcdcomp", "crtflat", "crt", "crtcomp", "crtbw", "gt65"):
    write(f"icon/video/{n}.svg", icon(n))
