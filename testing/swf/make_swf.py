#!/usr/bin/python3
"""Writes small SWF pages for the slide engine's tests.

Written from the published SWF file format (header, RECT, MATRIX, CXFORM,
tag headers, control and bitmap tags), independently of the engine. JPEG
data comes from cjpeg (libjpeg-turbo-progs); every plain page ("FWS") gets a
compressed twin ("CWS", zlib) named c_<name>.swf.

Usage: make_swf.py OUTDIR
"""

import os
import struct
import subprocess
import sys
import zlib


class Bits:
    """MSB-first bit writer; byte fields start on a byte boundary."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def u(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def s(self, value, bits):
        self.u(value & ((1 << bits) - 1), bits)

    def align(self):
        if self.n:
            self.u(0, 8 - self.n)

    def data(self):
        self.align()
        return bytes(self.out)


def sbits(*values):
    """Bits for signed values (at least 1)."""
    need = 1
    for v in values:
        n = 1
        while not (-(1 << (n - 1)) <= v < (1 << (n - 1))):
            n += 1
        need = max(need, n)
    return need


def rect(xmin, xmax, ymin, ymax):
    b = Bits()
    n = sbits(xmin, xmax, ymin, ymax)
    b.u(n, 5)
    for v in (xmin, xmax, ymin, ymax):
        b.s(v, n)
    return b.data()


def matrix_bits(b, scale=None, rotate=None, translate=(0, 0)):
    """scale, rotate: pairs of 16.16 values (as ints); translate in twips."""
    if scale:
        b.u(1, 1)
        n = sbits(*scale)
        b.u(n, 5)
        b.s(scale[0], n)
        b.s(scale[1], n)
    else:
        b.u(0, 1)
    if rotate:
        b.u(1, 1)
        n = sbits(*rotate)
        b.u(n, 5)
        b.s(rotate[0], n)
        b.s(rotate[1], n)
    else:
        b.u(0, 1)
    if translate == (0, 0):
        b.u(0, 5)
    else:
        n = sbits(*translate)
        b.u(n, 5)
        b.s(translate[0], n)
        b.s(translate[1], n)


def matrix(**kw):
    b = Bits()
    matrix_bits(b, **kw)
    return b.data()


def cxform_rgba(mult=None, add=None):
    b = Bits()
    b.u(1 if add else 0, 1)
    b.u(1 if mult else 0, 1)
    n = sbits(*((mult or ()) + (add or ()))) if (mult or add) else 1
    b.u(n, 4)
    for v in (mult or ()):
        b.s(v, n)
    for v in (add or ()):
        b.s(v, n)
    return b.data()


def tag(kind, body=b"", long_form=False):
    if len(body) < 63 and not long_form:
        return struct.pack("<H", (kind << 6) | len(body)) + body
    return struct.pack("<HI", (kind << 6) | 63, len(body)) + body


def show_frame():
    return tag(1)


def end():
    return tag(0)


def place_object2(depth, char_id=None, move=False, name=None, mat=None, cx=None, ratio=None,
                  clip_depth=None, actions=None):
    flags = ((actions is not None) << 7 | (clip_depth is not None) << 6 | (name is not None) << 5 |
             (ratio is not None) << 4 | (cx is not None) << 3 | (mat is not None) << 2 |
             (char_id is not None) << 1 | int(move))
    body = bytes([flags]) + struct.pack("<H", depth)
    if char_id is not None:
        body += struct.pack("<H", char_id)
    if mat is not None:
        body += mat
    if cx is not None:
        body += cx
    if ratio is not None:
        body += struct.pack("<H", ratio)
    if name is not None:
        body += name.encode() + b"\0"
    if clip_depth is not None:
        body += struct.pack("<H", clip_depth)
    if actions is not None:
        body += actions
    return tag(26, body)


def remove_object2(depth):
    return tag(28, struct.pack("<H", depth))


def set_background_color(r, g, b, long_form=False):
    return tag(9, bytes([r, g, b]), long_form)


def define_sprite(char_id, frame_count, inner):
    return tag(39, struct.pack("<HH", char_id, frame_count) + b"".join(inner))


def page(tags, frame=(0, 11000, 0, 8000), rate=0x0C80, count=1, version=8, trailing=b""):
    body = rect(*frame) + struct.pack("<HH", rate, count) + b"".join(tags) + trailing
    return version, body


def write_page(outdir, name, version, body):
    length = 8 + len(body)
    with open(os.path.join(outdir, name + ".swf"), "wb") as f:
        f.write(b"FWS" + bytes([version]) + struct.pack("<I", length) + body)
    with open(os.path.join(outdir, "c_" + name + ".swf"), "wb") as f:
        f.write(b"CWS" + bytes([version]) + struct.pack("<I", length) + zlib.compress(body, 9))


def jpeg_segments(data):
    """(marker, bytes) for each segment up to SOS; the rest as one scan part."""
    assert data[:2] == b"\xff\xd8"
    pos = 2
    segs = []
    while pos < len(data):
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if marker == 0xDA:
            segs.append((marker, data[pos:]))
            break
        segs.append((marker, data[pos:pos + 2 + length]))
        pos += 2 + length
    return segs


def split_jpeg(data):
    """A JPEGTables stream (SOI, DQT, DHT, EOI) and the image without them."""
    segs = jpeg_segments(data)
    tables = b"\xff\xd8" + b"".join(s for m, s in segs if m in (0xDB, 0xC4)) + b"\xff\xd9"
    image = b"\xff\xd8" + b"".join(s for m, s in segs if m not in (0xDB, 0xC4))
    return tables, image


def make_ppm(path, w, h, seed):
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            pixels += bytes([(x * 8 + seed) & 255, (y * 8) & 255, ((x + y) * 4 + seed * 3) & 255])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(pixels))


def cjpeg(outdir, name, w, h, seed, extra=()):
    ppm = os.path.join(outdir, name + ".ppm")
    jpg = os.path.join(outdir, name + ".jpg")
    make_ppm(ppm, w, h, seed)
    subprocess.run(["cjpeg", "-quality", "85", *extra, "-outfile", jpg, ppm], check=True)
    os.unlink(ppm)
    with open(jpg, "rb") as f:
        return f.read()


def write_plain_page(path, width, height, rgb):
    """A one-frame page of width x height pixels in one background colour,
    as the demo session's document pages."""
    version, body = page([set_background_color(*rgb), show_frame(), end()], frame=(0, width * 20, 0, height * 20))
    with open(path, "wb") as f:
        f.write(b"FWS" + bytes([version]) + struct.pack("<I", 8 + len(body)) + body)


def main(outdir):
    os.makedirs(outdir, exist_ok=True)

    # Every record the display list uses, a sprite and a long-form tag header.
    sprite = define_sprite(2, 2, [
        place_object2(1, char_id=3, mat=matrix(translate=(20, 40))),
        show_frame(),
        remove_object2(1),
        show_frame(),
        end(),
    ])
    write_page(outdir, "basic", *page([
        set_background_color(0x10, 0x20, 0x30),
        sprite,
        place_object2(1, char_id=2, name="clip1", mat=matrix(scale=(0x20000, 0x10000), translate=(100, 200))),
        place_object2(2, char_id=2, clip_depth=4, cx=cxform_rgba(mult=(255, 128, 64, 255), add=(0, 10, -10, 0))),
        show_frame(),
        place_object2(1, move=True, mat=matrix(rotate=(0x8000, -0x8000), translate=(-300, 5)), ratio=0x8000),
        remove_object2(2),
        show_frame(),
        set_background_color(0x40, 0x50, 0x60, long_form=True),
        place_object2(3, char_id=2, move=True, name="clip3", actions=b"\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00"),
        show_frame(),
        end(),
    ], count=3))

    # A sprite that places itself twice: nesting without end if nothing stops it.
    write_page(outdir, "self_sprite", *page([
        define_sprite(2, 1, [place_object2(1, char_id=2), place_object2(2, char_id=2), show_frame(), end()]),
        place_object2(1, char_id=2, name="loop"),
        show_frame(),
        end(),
    ]))

    # Frame sizes for the pixel rounding rules.
    for width in (11000, 10990, 10989):
        write_page(outdir, "w%d" % width, *page([show_frame(), end()], frame=(0, width, 0, 2000),
                                                 rate=24 << 8, count=1, version=10))

    # Tag counts for the texture estimate (ShowFrame and End included).
    for total in (45, 19):
        write_page(outdir, "tags%d" % total, *page([show_frame()] * (total - 1) + [end()], count=total - 1))

    # An End tag followed by more bytes inside the declared length.
    write_page(outdir, "end_trailing", *page([show_frame(), end()], trailing=b"\0" * 8))

    # JPEG forms: shared tables, a complete stream, the FF D9 FF D8 prefix,
    # an alpha plane, and a lossless bitmap.
    first = cjpeg(outdir, "img_a", 16, 16, 1)
    second = cjpeg(outdir, "img_b", 24, 8, 7)
    tables, image_a = split_jpeg(first)
    _, image_b = split_jpeg(second)
    full = cjpeg(outdir, "img_c", 20, 12, 3)
    alpha = bytes((x * 10 + y) & 255 for y in range(12) for x in range(20))
    argb = b"".join(bytes([255, x * 60, y * 60, 90]) for y in range(3) for x in range(4))
    write_page(outdir, "jpeg", *page([
        tag(8, tables),
        tag(6, struct.pack("<H", 10) + image_a),
        tag(6, struct.pack("<H", 11) + image_b),
        tag(21, struct.pack("<H", 12) + full),
        tag(21, struct.pack("<H", 13) + b"\xff\xd9\xff\xd8" + full),
        tag(35, struct.pack("<HI", 14, len(full)) + full + zlib.compress(alpha)),
        tag(36, struct.pack("<HBHH", 15, 5, 4, 3) + zlib.compress(argb)),
        show_frame(),
        end(),
    ], version=8))


if __name__ == "__main__":
    main(sys.argv[1])
