#!/usr/bin/python3
# Makes the chat emotion resources of the kit: "<out>/Drovel.bundle" with the
# three hand-written tables of kit/common/text/resources/, and for every emotion a
# face drawn with Cairo as "<name>.png" (24 points) and "<name>@2x.png", and
# an animated "<name>.gif" (two frames, a blink) assembled with gifsicle from
# one-frame GIFs of three colours written here.
# Usage: scripts/make-emotion-resources.py <resources-dir>
import colorsys
import math
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

import cairo

here = os.path.dirname(os.path.abspath(__file__))
tables = os.path.join(here, "..", "kit", "common", "text", "resources")


def face(path, size, hue, blink, mouth, antialias=True):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    cr = cairo.Context(surface)
    if not antialias:
        cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.scale(size / 24.0, size / 24.0)
    r, g, b = colorsys.hsv_to_rgb(hue, 0.55, 0.95)
    cr.arc(12, 12, 11, 0, 2 * math.pi)
    cr.set_source_rgb(r, g, b)
    cr.fill_preserve()
    cr.set_source_rgb(0.2, 0.2, 0.2)
    cr.set_line_width(1)
    cr.stroke()
    for x in (8, 16):
        if blink:
            cr.move_to(x - 2, 9)
            cr.line_to(x + 2, 9)
            cr.stroke()
        else:
            cr.arc(x, 9, 1.5, 0, 2 * math.pi)
            cr.fill()
    cr.move_to(7, 15)
    cr.curve_to(9, 15 + mouth, 15, 15 + mouth, 17, 15)
    cr.stroke()
    if path:
        surface.write_to_png(path)
    return surface


def write_gif_frame(path, surface, hue):
    """A one-frame GIF: index 0 transparent, 1 the face, 2 the lines. The
    LZW stream starts afresh every two codes, so every code is 3 bits."""
    size = surface.get_width()
    data, stride = surface.get_data(), surface.get_stride()
    indices = []
    for y in range(size):
        for x in range(size):
            b, g, r, a = data[y * stride + 4 * x: y * stride + 4 * x + 4]
            indices.append(0 if a < 128 else (2 if r + g + b < 200 else 1))
    codes, bits = [], []
    for i, index in enumerate(indices):
        if i % 2 == 0:
            codes.append(4)  # clear
        codes.append(index)
    codes.append(5)  # end
    for code in codes:
        bits.extend((code >> k) & 1 for k in range(3))
    packed = bytes(sum(bits[i + k] << k for k in range(8) if i + k < len(bits)) for i in range(0, len(bits), 8))
    fr, fg, fb = (int(c * 255) for c in colorsys.hsv_to_rgb(hue, 0.55, 0.95))
    palette = bytes([0, 0, 0, fr, fg, fb, 51, 51, 51, 0, 0, 0])
    out = bytearray(b"GIF89a" + size.to_bytes(2, "little") * 2 + bytes([0xF1, 0, 0]) + palette)
    out += bytes([0x21, 0xF9, 4, 1, 0, 0, 0, 0])  # transparent index 0
    out += bytes([0x2C, 0, 0, 0, 0]) + size.to_bytes(2, "little") * 2 + bytes([0, 2])
    for i in range(0, len(packed), 255):
        chunk = packed[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    out += bytes([0, 0x3B])
    with open(path, "wb") as f:
        f.write(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-emotion-resources.py <resources-dir>")
    bundle = os.path.join(sys.argv[1], "Drovel.bundle")
    os.makedirs(bundle, exist_ok=True)
    for name in ("key2file", "text2file", "text2key"):
        shutil.copy(os.path.join(tables, name + ".plist"), bundle)
    with open(os.path.join(tables, "text2file.plist"), "rb") as f:
        names = list(plistlib.load(f).values())
    with tempfile.TemporaryDirectory() as work:
        for i, name in enumerate(names):
            hue = i / len(names)
            mouth = 4 - (i % 5) * 2
            face(os.path.join(bundle, name + ".png"), 24, hue, False, mouth)
            face(os.path.join(bundle, name + "@2x.png"), 48, hue, False, mouth)
            frames = []
            for k, blink in enumerate((False, True)):
                frames.append(os.path.join(work, f"{i}_{k}.gif"))
                write_gif_frame(frames[-1], face(None, 24, hue, blink, mouth, antialias=False), hue)
            subprocess.run(["gifsicle", "--loopcount=forever", "--delay", "40", *frames,
                            "-o", os.path.join(bundle, name + ".gif")], check=True)

if __name__ == "__main__":
    main()
