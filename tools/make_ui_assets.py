#!/usr/bin/python3
"""Draws the window's built-in images and copies its fonts into resources/ui/.

Every picture is computed from fixed seeds with numpy and written by Pillow, so two runs give
identical bytes. Knobs, keys and lamps are lit height fields (light from the upper left); the
textures are noise filtered in the frequency domain, so they tile without seams.

    /usr/bin/python3 tools/make_ui_assets.py [OUTPUT_FOLDER]
"""

import os
import shutil
import sys

import numpy as np
from PIL import Image, ImageFilter

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "ui")

# Free faces from Debian's packages, stored under the names the code asks for.
FONTS = {
    "CormorantGaramond-MediumItalic.ttf": "/usr/share/fonts/truetype/ebgaramond/EBGaramond12-Italic.ttf",
    "Satoshi-Black.otf": "/usr/share/fonts/opentype/inter/Inter-Black.otf",
    "Satoshi-Bold.otf": "/usr/share/fonts/opentype/inter/Inter-Bold.otf",
    "Satoshi-Medium.otf": "/usr/share/fonts/opentype/inter/Inter-Medium.otf",
    "Satoshi-Regular.otf": "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
}
LICENCES = {
    "Inter.copyright": "/usr/share/doc/fonts-inter/copyright",
    "EBGaramond.copyright": "/usr/share/doc/fonts-ebgaramond-extra/copyright",
}



def font_licence(copyright_text):
    """The parts of a Debian copyright file that cover the font files we ship: the header, the
    stanza for all files and the licence texts it names. Stanzas for other files of the source
    package (its TeX macros, its packaging) name licences of things we do not ship."""
    paras = copyright_text.strip("\n").split("\n\n")
    header, rest = paras[0], paras[1:]
    fonts = [p for p in rest if p.startswith("Files: *\n")]
    names = set()
    for p in fonts:
        for line in p.splitlines():
            if line.startswith("License:"):
                names.update(n.strip() for n in line[len("License:"):].replace(" and ", ",").replace(" or ", ",").split(","))
    texts = [p for p in rest if p.startswith("License:") and p.splitlines()[0][len("License:"):].strip() in names]
    return "\n\n".join([header] + fonts + texts) + "\n"


LIGHT = np.array([-0.38, -0.62, 0.69])  # x right, y down, z towards the viewer
LIGHT = LIGHT / np.linalg.norm(LIGHT)


# ---------------------------------------------------------------------------------------------
# Small drawing kit: float images in [0, 1], straight alpha.

def grid(w, h, ss=1):
    y, x = np.mgrid[0:h * ss, 0:w * ss].astype(np.float64)
    return (x + 0.5) / ss, (y + 0.5) / ss


def coverage(sdf, px=1.0):
    return np.clip(0.5 - sdf / px, 0.0, 1.0)


def rrect_sdf(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hw, hh = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = np.abs(x - cx) - hw, np.abs(y - cy) - hh
    return np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - r


def circle_sdf(x, y, cx, cy, r):
    return np.hypot(x - cx, y - cy) - r


def smoothstep(e0, e1, v):
    t = np.clip((v - e0) / (e1 - e0), 0, 1)
    return t * t * (3 - 2 * t)


def hexrgb(c):
    return np.array([(c >> 16) & 255, (c >> 8) & 255, c & 255], dtype=np.float64) / 255


def over(dst, rgb, a):
    """Composites rgb (HxWx3 or 3) with alpha a (HxW) over dst (HxWx4, straight alpha)."""
    a = a[..., None]
    da = dst[..., 3:4]
    oa = a + da * (1 - a)
    orgb = (np.broadcast_to(rgb, dst[..., :3].shape) * a + dst[..., :3] * da * (1 - a)) / np.maximum(oa, 1e-9)
    dst[..., :3] = orgb
    dst[..., 3:4] = oa
    return dst


def shade(height, albedo, ambient=0.30, diffuse=0.78, spec=0.35, shininess=24.0, spec_colour=(1, 1, 1)):
    """Lights a height field (in pixels) and returns an RGB image."""
    gy, gx = np.gradient(height)
    n = np.stack([-gx, -gy, np.ones_like(height)], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    lam = np.clip(n @ LIGHT, 0, 1)
    half = LIGHT + np.array([0, 0, 1.0])
    half /= np.linalg.norm(half)
    sp = np.clip(n @ half, 0, 1) ** shininess
    rgb = albedo * (ambient + diffuse * lam)[..., None] + spec * sp[..., None] * np.array(spec_colour)
    return np.clip(rgb, 0, 1)


def downsample(img, ss):
    if ss == 1:
        return img
    h, w, c = img.shape
    return img.reshape(h // ss, ss, w // ss, ss, c).mean(axis=(1, 3))


def blur(alpha, sigma):
    """Separable Gaussian blur with edge padding."""
    r = int(3 * sigma + 1)
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k /= k.sum()
    out = np.pad(alpha, r, mode="edge")
    out = np.apply_along_axis(lambda v: np.convolve(v, k, mode="valid"), 0, out)
    out = np.apply_along_axis(lambda v: np.convolve(v, k, mode="valid"), 1, out)
    return out


def periodic_noise(w, h, seed, scale, aniso=1.0, power=1.0):
    """Tileable noise: white noise low-passed in the frequency domain; mean 0, std 1."""
    rng = np.random.default_rng(seed)
    white = rng.standard_normal((h, w))
    fy = np.fft.fftfreq(h)[:, None] * h
    fx = np.fft.fftfreq(w)[None, :] * w
    f = np.hypot(fx / (w / scale), fy / (h / scale) / aniso)  # aniso > 1: streaks along x
    filt = 1.0 / (1.0 + f ** (2 * power))
    out = np.real(np.fft.ifft2(np.fft.fft2(white) * filt))
    out -= out.mean()
    return out / (out.std() + 1e-12)


def save_png(name, img):
    arr = (np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8)
    Image.fromarray(arr, "RGBA").save(os.path.join(OUT, name), optimize=False, compress_level=9)


def save_jpg(name, rgb):
    arr = (np.clip(rgb, 0, 1) * 255 + 0.5).astype(np.uint8)
    Image.fromarray(arr, "RGB").save(os.path.join(OUT, name), quality=90, optimize=False,
                                     progressive=False, subsampling=0)


# ---------------------------------------------------------------------------------------------
# Knobs

def knob(w, h, body, cap, knurl=64, ss=2):
    x, y = grid(w, h, ss)
    cx, cy = w / 2, h / 2
    R = min(w, h) / 2 - 1.0
    r = np.hypot(x - cx, y - cy)
    th = np.arctan2(y - cy, x - cx)
    t = r / R
    # Height: knurled skirt, a rounded shoulder, then a shallow dish on top.
    skirt = 10 + 4 * np.sqrt(np.clip(1 - ((t - 0.80) / 0.2) ** 2, 0, 1))
    ridges = 0.9 * (0.5 + 0.5 * np.cos(th * knurl)) * smoothstep(0.83, 0.87, t) * (1 - smoothstep(0.985, 1.0, t))
    shoulder = 14 + 6 * np.sqrt(np.clip(1 - ((t - 0.74) / 0.10) ** 2, 0, 1))
    dish = 19.2 + 0.9 * (t / 0.74) ** 2
    height = np.where(t > 0.84, skirt + ridges, np.where(t > 0.74, np.maximum(shoulder, 0), dish)) * (R / 190)
    rgb = shade(height, body, ambient=0.42, diffuse=0.62, spec=0.30, shininess=30)
    # Brushed top: fine concentric rings and the two soft bands that brushed metal shows.
    rng = np.random.default_rng(11)
    rings = np.interp(r, np.arange(0, R + 2, 0.5), rng.standard_normal(int((R + 2) * 2)))
    capmask = smoothstep(0.745, 0.735, t)
    sheen = np.cos(2 * (th + np.pi / 4)) ** 8
    top = cap + 0.012 * rings[..., None] + 0.07 * sheen[..., None] - 0.03 * (t / 0.74)[..., None]
    rgb = rgb * (1 - capmask[..., None]) + np.clip(top, 0, 1) * capmask[..., None]
    img = np.zeros((h * ss, w * ss, 4))
    img[..., :3] = rgb
    img[..., 3] = coverage(r - R, 1.0 / ss)
    return downsample(img, ss)


# ---------------------------------------------------------------------------------------------
# Key caps. Every feature that changes along x lies within the end caps, so the middle columns
# are identical and a key stretched in three slices shows no seam.

def key(w, h, body, top, corner, lip, ss=2, glow=None, margin=(4, 3, 4, 9)):
    x, y = grid(w, h, ss)
    ml, mt, mr, mb = margin
    x0, y0, x1, y1 = ml, mt, w - mr, h - mb
    d = -rrect_sdf(x, y, x0, y0, x1, y1, corner)
    # Skirt rises over 'bevel' pixels; the top face sits higher, set back more at the front.
    bevel = 0.085 * (y1 - y0)
    face = -rrect_sdf(x, y, x0 + bevel, y0 + 0.6 * bevel, x1 - bevel, y1 - lip, corner * 0.7)
    hk = (y1 - y0) / 100.0
    height = 6 * hk * smoothstep(0, bevel, d) + 4 * hk * smoothstep(-3.0, 6.0, face)
    height += 0.6 * hk * np.clip(face / (0.5 * (y1 - y0)), 0, 1) ** 0.5  # slight crown
    rgb = shade(height, body, ambient=0.45, diffuse=0.60, spec=0.22, shininess=18)
    facemask = smoothstep(-0.5, 1.5, face)
    vy = (y - y0) / (y1 - y0)
    ftone = top * (1.03 - 0.10 * vy)[..., None]
    rgb = rgb * (1 - 0.55 * facemask[..., None]) + ftone * 0.55 * facemask[..., None]
    rgb *= (1 - 0.25 * smoothstep(0.75, 1.0, vy) * (1 - facemask))[..., None]  # the lip in shade
    img = np.zeros((h * ss, w * ss, 4))
    shadow = blur(downsample(coverage(-d + 0, 1.0 / ss)[..., None], ss)[..., 0], 3.0)
    sh = np.zeros((h, w))
    sh[3:, :] = shadow[:-3, :]
    shadow_img = np.zeros((h, w, 4))
    over(shadow_img, np.zeros(3), 0.55 * sh)
    if glow is not None:
        over(shadow_img, glow, 0.35 * blur(sh, 4.0))
    img[..., :3] = rgb
    img[..., 3] = coverage(-d, 1.0 / ss)
    keyimg = downsample(img, ss)
    return over(shadow_img, keyimg[..., :3], keyimg[..., 3])


def check_uniform_middle(img, name):
    h, w, _ = img.shape
    c = int(0.48 * h)
    q = (np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8)
    mid = q[:, c:w - c, :]
    assert (mid == mid[:, :1, :]).all(), name + ": middle columns differ"


# ---------------------------------------------------------------------------------------------
# Lamps, screws, jack, toggle

def lamp(size, on):
    x, y = grid(size, size, 2)
    c = size / 2
    R = size * 0.30
    r = np.hypot(x - c, y - c)
    img = np.zeros((size * 2, size * 2, 4))
    if on:
        halo = np.exp(-((r / (size * 0.36)) ** 2)) * 0.85
        over(img, hexrgb(0xd23232), halo)
    bezel = circle_sdf(x, y, c, c, R + size * 0.07)
    hb = 3 * np.sqrt(np.clip(1 - (r / (R + size * 0.07)) ** 2, 0, 1))
    over(img, shade(hb, hexrgb(0x2a2626)), coverage(bezel, 0.5))
    dome = 5 * np.sqrt(np.clip(1 - (r / R) ** 2, 0, 1))
    base = hexrgb(0xff5a4e) if on else hexrgb(0x3a1c1c)
    lens = shade(dome, base, ambient=0.75 if on else 0.45, diffuse=0.35, spec=0.55, shininess=40)
    if on:
        lens = np.clip(lens + 0.35 * np.exp(-((r / (R * 0.55)) ** 2))[..., None] * np.array([1.0, 0.75, 0.6]), 0, 1)
    over(img, lens, coverage(circle_sdf(x, y, c, c, R), 0.5))
    return downsample(img, 2)


def screw(size, body):
    x, y = grid(size, size, 2)
    c = size / 2
    R = size * 0.40
    r = np.hypot(x - c, y - c)
    dome = 6 * np.sqrt(np.clip(1 - (r / R) ** 2, 0, 1))
    slot_w = size * 0.07
    u = (x - c + y - c) / np.sqrt(2)
    v = (x - c - (y - c)) / np.sqrt(2)
    slot = np.minimum(np.maximum(np.abs(u) - slot_w, np.abs(v) - R * 0.62),
                      np.maximum(np.abs(v) - slot_w, np.abs(u) - R * 0.62))
    height = dome - 3.5 * coverage(slot, 1.0)
    img = np.zeros((size * 2, size * 2, 4))
    over(img, np.zeros(3), 0.5 * coverage(circle_sdf(x, y, c + 1, c + 2, R + 1.5), 3.0))
    over(img, shade(height, body, ambient=0.4, diffuse=0.7, spec=0.45, shininess=30), coverage(r - R, 0.5))
    return downsample(img, 2)


def hex_sdf(x, y, cx, cy, r):
    px, py = np.abs(x - cx), np.abs(y - cy)
    return np.maximum(px * 0.8660254 + py * 0.5, py) - r


def jack(size):
    x, y = grid(size, size, 2)
    c = size / 2
    r = np.hypot(x - c, y - c)
    img = np.zeros((size * 2, size * 2, 4))
    nut = hex_sdf(x, y, c, c, size * 0.42)
    over(img, np.zeros(3), 0.5 * coverage(hex_sdf(x, y, c + 2, c + 3, size * 0.43), 4.0))
    hn = 8 - 3 * smoothstep(size * 0.30, size * 0.42, np.maximum(np.abs(x - c) * 0.866 + np.abs(y - c) * 0.5, np.abs(y - c)))
    over(img, shade(hn, hexrgb(0xb8b4ac), ambient=0.4, diffuse=0.6, spec=0.5, shininess=20), coverage(nut, 0.5))
    ring = 10 + 2 * np.cos(np.clip((r - size * 0.24) / (size * 0.08), -1, 1) * np.pi / 2)
    over(img, shade(ring, hexrgb(0xd0ccc4), ambient=0.4, diffuse=0.6, spec=0.6, shininess=30),
         coverage(r - size * 0.29, 0.5))
    over(img, hexrgb(0x050505), coverage(r - size * 0.15, 0.5))
    over(img, hexrgb(0x1a1a1a), 0.6 * coverage(r - size * 0.15, 0.5) * smoothstep(size * 0.05, size * 0.15, r)
         * (y > c))
    return downsample(img, 2)


def toggle(size):
    x, y = grid(size, size, 2)
    c = size / 2
    img = np.zeros((size * 2, size * 2, 4))
    nut = hex_sdf(x, y, c, c + size * 0.12, size * 0.26)
    over(img, np.zeros(3), 0.5 * coverage(hex_sdf(x, y, c + 2, c + size * 0.12 + 3, size * 0.27), 4.0))
    hn = 6 * smoothstep(size * 0.26, size * 0.18, np.maximum(np.abs(x - c) * 0.866 + np.abs(y - c - size * 0.12) * 0.5,
                                                            np.abs(y - c - size * 0.12)))
    over(img, shade(hn, hexrgb(0xb8b4ac), spec=0.5), coverage(nut, 0.5))
    # The bat lever, pointing up: a tapered rod with a rounded tip.
    t = np.clip((c + size * 0.12 - y) / (size * 0.42), 0, 1)
    half = size * (0.055 + 0.03 * t)
    lever = np.maximum(np.abs(x - c) - half, np.maximum(y - (c + size * 0.12), (c - size * 0.30) - y))
    tip = circle_sdf(x, y, c, c - size * 0.30, size * 0.085)
    shape = np.minimum(lever, tip)
    hl = 6 * np.sqrt(np.clip(1 - ((x - c) / np.maximum(half, size * 0.085)) ** 2, 0, 1))
    over(img, np.zeros(3), 0.4 * coverage(np.minimum(lever, tip) - 2, 3.0) * (x > c - 2))
    over(img, shade(hl, hexrgb(0xdedad2), ambient=0.35, diffuse=0.65, spec=0.8, shininess=40), coverage(shape, 0.5))
    return downsample(img, 2)


# ---------------------------------------------------------------------------------------------
# Surfaces

def panel(w, h, seed, base, grain=0.05, mottle=0.035, streak=0.02):
    n1 = periodic_noise(w, h, seed, scale=min(w, h) / 1.2)
    n2 = periodic_noise(w, h, seed + 1, scale=w / 1.5, aniso=12.0)
    rng = np.random.default_rng(seed + 2)
    g = rng.standard_normal((h, w))
    g = 0.5 * g + 0.25 * (np.roll(g, 1, 0) + np.roll(g, 1, 1))  # soften, still periodic
    v = 1 + mottle * n1 + streak * n2 + grain * g
    return np.clip(base * v[..., None], 0, 1)


def card(w, h, seed, base, light=False):
    rgb = panel(w, h, seed, base, grain=0.03 if light else 0.05, mottle=0.04, streak=0.008)
    x, y = grid(w, h)
    # Trowel marks: long soft strokes at a slant.
    rng = np.random.default_rng(seed + 7)
    strokes = np.zeros((h, w))
    for _ in range(9):
        a = rng.uniform(-0.5, 0.5) + 0.3
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        length, width = rng.uniform(200, 500), rng.uniform(30, 90)
        u = (x - cx) * np.cos(a) + (y - cy) * np.sin(a)
        v = -(x - cx) * np.sin(a) + (y - cy) * np.cos(a)
        strokes += rng.uniform(-0.6, 0.6) * np.exp(-(u / length) ** 4 - (v / width) ** 2)
    rgb *= (1 + 0.03 * strokes)[..., None]
    vig = 1 - 0.18 * (((x - w / 2) / (w / 2)) ** 2 + ((y - h / 2) / (h / 2)) ** 2) ** 1.5
    lightdir = 1.04 - 0.08 * (y / h) - 0.04 * (x / w)
    return np.clip(rgb * (vig * lightdir)[..., None], 0, 1)


def stage(w, h):
    x, y = grid(w, h)
    rgb = panel(w, h, 31, hexrgb(0x121112), grain=0.06, mottle=0.05, streak=0.0)
    u, v = (x - w / 2) / w, (y - h * 0.30) / h
    spot = np.exp(-(u / 0.36) ** 2 - (v / 0.42) ** 2)
    rgb += 0.10 * spot[..., None] * hexrgb(0xf0e6d8)
    # A floor seen in perspective, fading into the dark: lines of the ground grid meet at the
    # vanishing point on the horizon.
    horizon = h * 0.60
    below = np.clip((y - horizon) / (h - horizon), 1e-3, 1)
    ground_x = (x - w / 2) / below
    spacing = 150.0
    dx = np.abs(((ground_x / spacing) + 0.5) % 1 - 0.5) * spacing * below
    depth = 1.0 / below
    dz = np.abs(((depth / 0.55) + 0.5) % 1 - 0.5) * 0.55 * below ** 2 * (h - horizon)
    line = np.maximum(np.clip(1.0 - dx, 0, 1), np.clip(1.0 - dz, 0, 1)) * (y > horizon)
    fade = np.clip(below * 1.4, 0, 1) ** 1.5 * np.exp(-(u / 0.6) ** 2)
    rgb += 0.09 * (line * fade)[..., None] * hexrgb(0xf5f3ef)
    rgb += 0.035 * np.exp(-((y - horizon) / 3.0) ** 2)[..., None] * np.exp(-(u / 0.45) ** 2)[..., None] * hexrgb(0xe24a4a)
    vig = 1 - 0.55 * np.clip(((x - w / 2) / (w / 2)) ** 2 + ((y - h / 2) / (h / 2)) ** 2, 0, 1.6) ** 1.2 / 1.6 ** 1.2
    return np.clip(rgb * vig[..., None], 0, 1)


# ---------------------------------------------------------------------------------------------
# The name: geometric, chamfered letterforms on a 100-unit cap height, as polygons.

LETTERS = {
    "V": (80, [(0, 0), (19, 0), (40, 72), (61, 0), (80, 0), (50, 100), (30, 100)]),
    "E": (62, [(8, 0), (62, 0), (62, 17), (19, 17), (19, 41), (56, 41), (56, 58), (19, 58), (19, 83),
               (62, 83), (62, 100), (8, 100), (0, 92), (0, 8)]),
    "S": (64, [(10, 0), (64, 0), (64, 17), (19, 17), (19, 41), (54, 41), (64, 51), (64, 90), (54, 100),
               (0, 100), (0, 83), (45, 83), (45, 58), (10, 58), (0, 48), (0, 10)]),
    "K": (77, [(0, 0), (19, 0), (19, 40), (52, 0), (75, 0), (37, 46), (77, 100), (54, 100), (25, 61),
               (19, 68), (19, 100), (0, 100)]),
}
SPACING = 14


def wordmark_polygons():
    polys, x = [], 0
    for ch in "VESK":
        adv, pts = LETTERS[ch]
        polys.append([(px + x, py) for px, py in pts])
        x += adv + SPACING
    return polys, x - SPACING


def svg_logo():
    polys, width = wordmark_polygons()
    paths = "".join('<path d="M%s Z" fill="#000000"/>\n' % " L".join("%g %g" % p for p in poly) for poly in polys)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="100" viewBox="0 0 %d 100">\n%s</svg>\n'
            % (width, width, paths))


def circle_path(cx, cy, r, clockwise):
    k = 0.5522847498 * r
    if clockwise:
        return ("M%g %g C%g %g %g %g %g %g C%g %g %g %g %g %g C%g %g %g %g %g %g C%g %g %g %g %g %g Z"
                % (cx, cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r,
                   cx - k, cy + r, cx - r, cy + k, cx - r, cy, cx - r, cy - k, cx - k, cy - r, cx, cy - r))
    return ("M%g %g C%g %g %g %g %g %g C%g %g %g %g %g %g C%g %g %g %g %g %g C%g %g %g %g %g %g Z"
            % (cx, cy - r, cx - k, cy - r, cx - r, cy - k, cx - r, cy, cx - r, cy + k, cx - k, cy + r, cx, cy + r,
               cx + k, cy + r, cx + r, cy + k, cx + r, cy, cx + r, cy - k, cx + k, cy - r, cx, cy - r))


def svg_mark():
    # A ring (a space) holding the chevron of the name's first letter.
    ring = circle_path(50, 50, 48, True) + " " + circle_path(50, 50, 38, False)
    vee = "M27 30 L38 30 L50 62 L62 30 L73 30 L56 74 L44 74 Z"
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">\n'
            '<path d="%s" fill="#000000"/>\n<path d="%s" fill="#000000"/>\n</svg>\n' % (ring, vee))


def logo_png(w, h, colour):
    polys, width = wordmark_polygons()
    s = min((w - 8) / width, (h - 8) / 100.0)
    ox, oy = (w - width * s) / 2, (h - 100 * s) / 2
    ss = 4
    from PIL import ImageDraw
    mask = Image.new("L", (w * ss, h * ss), 0)
    d = ImageDraw.Draw(mask)
    for poly in polys:
        d.polygon([((px * s + ox) * ss, (py * s + oy) * ss) for px, py in poly], fill=255)
    a = np.asarray(mask, dtype=np.float64).reshape(h, ss, w, ss).mean(axis=(1, 3)) / 255
    img = np.zeros((h, w, 4))
    img[..., :3] = colour
    img[..., 3] = a
    return img


# ---------------------------------------------------------------------------------------------

def main():
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(os.path.join(OUT, "licences"), exist_ok=True)
    for name, src in FONTS.items():
        shutil.copyfile(src, os.path.join(OUT, name))
    for name, src in LICENCES.items():
        with open(src, encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(OUT, "licences", name), "w", encoding="utf-8") as f:
            f.write(font_licence(text))

    cards = {"charcoal": (0x2b2927, False), "plaster": (0xe4dfd4, True), "plum": (0x4a2b3c, False),
             "red": (0xa2282b, False), "rose": (0xc48e88, True)}
    for i, (name, (colour, light)) in enumerate(cards.items()):
        save_jpg("card_%s.jpg" % name, card(800, 597, 100 + 10 * i, hexrgb(colour), light))

    save_png("jack.png", jack(160))
    black, cream = hexrgb(0x1d1c1c), hexrgb(0xe9e2d3)
    save_png("key_black.png", key(200, 200, black, hexrgb(0x242222), corner=22, lip=30))
    save_png("key_glow_off.png", key(200, 200, hexrgb(0x2a2626), hexrgb(0x302b2b), corner=22, lip=30))
    save_png("key_glow_on.png", key(200, 200, hexrgb(0x8a2222), hexrgb(0xb02a2a), corner=22, lip=30,
                                    glow=hexrgb(0xd23232)))
    save_png("key_paper.png", key(200, 200, cream * 0.94, cream, corner=22, lip=30))
    save_png("knob_black.png", knob(320, 320, hexrgb(0x1c1b1b), hexrgb(0x232222)))
    save_png("knob_paper.png", knob(320, 320, hexrgb(0xd9d2c3), hexrgb(0xe7e1d4)))
    save_png("led_off.png", lamp(96, False))
    save_png("led_on.png", lamp(96, True))
    save_png("logo.png", logo_png(318, 89, hexrgb(0xf5f3ef)))
    save_png("minikey_off.png", key(120, 120, black, hexrgb(0x242222), corner=14, lip=18, margin=(3, 2, 3, 6)))

    paper = panel(560, 990, 51, hexrgb(0xe6e1d7), grain=0.03, mottle=0.03, streak=0.015)
    x, y = grid(560, 990)
    paper *= (1.03 - 0.06 * y / 990)[..., None]
    save_jpg("panel_advanced.jpg", paper)

    kb = key(420, 208, black, hexrgb(0x252323), corner=30, lip=34)
    kc = key(420, 216, cream * 0.93, cream * 1.01, corner=30, lip=36)
    check_uniform_middle(kb, "j6_key_black")
    check_uniform_middle(kc, "j6_key_cream")
    save_png("j6_key_black.png", kb)
    save_png("j6_key_cream.png", kc)
    save_png("j6_key_square.png", key(242, 256, black, hexrgb(0x252323), corner=30, lip=40))
    save_png("j6_knob.png", knob(383, 384, hexrgb(0x1e1d1d), hexrgb(0x1b1a1a)))
    save_jpg("j6_panel.jpg", panel(1344, 760, 61, hexrgb(0x3a3835), grain=0.09, mottle=0.05, streak=0.03))

    with open(os.path.join(OUT, "vesk_logo.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(svg_logo())
    with open(os.path.join(OUT, "vesk_mark.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(svg_mark())

    save_png("screw_black.png", screw(72, hexrgb(0x2a2828)))
    save_png("screw_paper.png", screw(72, hexrgb(0xcfc9bd)))
    save_jpg("tex_black.jpg", panel(1024, 1024, 71, hexrgb(0x161515), grain=0.10, mottle=0.06, streak=0.02))
    save_jpg("tex_paper.jpg", panel(1024, 1024, 81, hexrgb(0xe7e2d8), grain=0.03, mottle=0.015, streak=0.008))
    save_png("toggle.png", toggle(200))
    save_jpg("ui_stage.jpg", stage(1600, 905))


if __name__ == "__main__":
    main()
