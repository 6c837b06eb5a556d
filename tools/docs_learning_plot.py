#!/usr/bin/env python3
"""The picture of what learning does (docs/learning.png): one room, made here with known decay
times, heard through a clap and through speech-like syllables; each recording learned by the
project's own analysis (vesk_analyse); the decay per band of both against the room's own.

usage: docs_learning_plot.py VESK_ANALYSE WORK_DIR OUT.png
Fixed seeds: the same run gives the same recordings and the same numbers."""
import re
import subprocess
import sys
import wave

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FS = 48000
# The room's decay time (s) against frequency, interpolated on a log scale between these points.
ROOM = [(40.0, 2.3), (250.0, 2.0), (1000.0, 1.7), (4000.0, 1.3), (16000.0, 0.7), (24000.0, 0.5)]


def room_t60(f):
    fs, ts = zip(*ROOM)
    return np.interp(np.log(f), np.log(fs), ts)


def room_response(rng, seconds=3.5):
    """Noise in sixth-octave bands (power-complementary raised-cosine edges), each decaying at the
    room's time for its centre, plus a direct sound."""
    n = int(seconds * FS)
    t = np.arange(n) / FS
    freqs = np.fft.rfftfreq(n, 1.0 / FS)
    logf = np.log2(np.maximum(freqs, 1.0))
    centres = 2.0 ** np.arange(np.log2(30.0), np.log2(22000.0), 1.0 / 6.0)
    step = 1.0 / 6.0
    out = np.zeros(n)
    for c in centres:
        d = np.abs(logf - np.log2(c)) / step  # 0 at the centre, 1 at the neighbours' centres
        mask = np.where(d < 1.0, np.cos(0.5 * np.pi * d), 0.0)
        band = np.fft.irfft(np.fft.rfft(rng.standard_normal(n)) * mask, n)
        out += band * np.exp(-6.91 * t / room_t60(c))
    out /= np.max(np.abs(out))
    out[0] += 1.0
    return out


def clap(rng):
    n = int(0.004 * FS)
    return rng.standard_normal(n) * np.exp(-np.arange(n) / (0.0008 * FS))


def phrases(rng, seconds=8.0):
    """Speech as the analysis tests model it: syllables of noise 80-250 ms long with short gaps,
    a pause after every fifth, for about eight seconds (then the room alone)."""
    out = np.zeros(int(seconds * FS))
    pos, syllable = 0, 0
    while pos < len(out):
        length = int((0.08 + 0.17 * rng.uniform()) * FS)
        end = min(pos + length, len(out))
        out[pos:end] = (rng.standard_normal(length) * np.sin(np.pi * np.arange(length) / length))[: end - pos]
        gap = 0.25 + 0.2 * rng.uniform() if syllable % 5 == 4 else 0.02 + 0.1 * rng.uniform()
        pos += length + int(gap * FS)
        syllable += 1
    return out


def in_room(dry, ir, rng, tail_seconds=3.0):
    n = len(dry) + len(ir)
    size = 1 << int(np.ceil(np.log2(n)))
    wet = np.fft.irfft(np.fft.rfft(dry, size) * np.fft.rfft(ir, size), size)[: len(dry) + int(tail_seconds * FS)]
    wet /= np.max(np.abs(wet))
    wet += 10 ** (-75 / 20) * rng.standard_normal(len(wet))  # a quiet recording's hiss
    return 0.7 * wet / np.max(np.abs(wet))


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(FS)
        w.writeframes((np.clip(x, -1, 1) * 32767).astype("<i2").tobytes())


def learn(tool, path):
    text = subprocess.run([tool, path], check=True, capture_output=True, text=True).stdout
    get = lambda name: [float(v) for v in re.search(name + r'="([^"]*)"', text).group(1).split(",")]
    return np.array(get("bandCentersHz")), np.array(get("bandT60s")), np.array(get("bandConfident"))


def plot(out, centres, learned, width=900, height=520):
    img = Image.new("RGB", (width, height), "white")
    d = ImageDraw.Draw(img)
    try:
        font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14)
    except OSError:
        font = ImageFont.load_default()
    left, right, top, bottom = 70, width - 20, 50, height - 60
    fmin, fmax, tmax = 50.0, 20000.0, 3.0
    x = lambda f: left + (right - left) * np.log(f / fmin) / np.log(fmax / fmin)
    y = lambda t: bottom - (bottom - top) * t / tmax
    for f in (63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000):
        d.line([(x(f), top), (x(f), bottom)], fill=(225, 225, 225))
        label = f"{f // 1000}k" if f >= 1000 else str(f)
        d.text((x(f) - 10, bottom + 6), label, fill="black", font=font)
    for t in np.arange(0.0, tmax + 0.01, 0.5):
        d.line([(left, y(t)), (right, y(t))], fill=(225, 225, 225))
        d.text((left - 40, y(t) - 8), f"{t:.1f}", fill="black", font=font)
    d.rectangle([left, top, right, bottom], outline="black")
    d.text((left, bottom + 30), "frequency (Hz)", fill="black", font=font)
    d.text((10, 15), "decay time T60 (s) per band: the room's own and as learned", fill="black", font=font)
    fs = np.geomspace(fmin, fmax, 200)
    d.line([(x(f), y(room_t60(f))) for f in fs], fill="black", width=3)
    colours = {"clap": (200, 40, 40), "speech": (30, 90, 200)}
    for name, (t60, confident) in learned.items():
        c = colours[name]
        pts = [(x(f), y(t)) for f, t in zip(centres, t60)]
        d.line(pts, fill=c, width=2)
        for (px, py), ok in zip(pts, confident):
            r = 5
            d.ellipse([px - r, py - r, px + r, py + r], outline=c, width=2, fill=c if ok >= 0.5 else "white")
    lx, ly = right - 300, top + 12
    d.line([(lx, ly + 8), (lx + 30, ly + 8)], fill="black", width=3)
    d.text((lx + 40, ly), "the room as made", fill="black", font=font)
    for i, name in enumerate(("clap", "speech")):
        yy = ly + 22 * (i + 1)
        d.line([(lx, yy + 8), (lx + 30, yy + 8)], fill=colours[name], width=2)
        d.text((lx + 40, yy), f"learned from {name}", fill="black", font=font)
    d.text((lx + 40, ly + 66), "hollow: band not measured", fill="black", font=font)
    img.save(out, optimize=True)


def main():
    tool, work, out = sys.argv[1:4]
    rng = np.random.default_rng(7)
    ir = room_response(rng)
    recordings = {"clap": in_room(np.concatenate([np.zeros(int(0.1 * FS)), clap(rng)]), ir, rng),
                  "speech": in_room(phrases(rng), ir, rng)}
    learned = {}
    centres = None
    for name, x in recordings.items():
        path = f"{work}/room-{name}.wav"
        write_wav(path, x)
        centres, t60, confident = learn(tool, path)
        learned[name] = (t60, confident)
    plot(out, centres, learned)
    print(f"{'band Hz':>8} {'room':>6} {'clap':>6} {'speech':>7}")
    for i, f in enumerate(centres):
        row = [learned[n][0][i] for n in ("clap", "speech")]
        marks = ["" if learned[n][1][i] >= 0.5 else "*" for n in ("clap", "speech")]
        print(f"{f:8.0f} {float(room_t60(f)):6.2f} {row[0]:5.2f}{marks[0]:1} {row[1]:6.2f}{marks[1]:1}")
    print("(* not measured)")


if __name__ == "__main__":
    main()
