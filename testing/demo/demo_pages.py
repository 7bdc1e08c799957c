#!/usr/bin/python3
"""The demo session's document pages, made to look like a class.

Two kinds of page, each in the two forms the site serves (the document view
opens the ".swf" name, the kit's picture form is the ".png" name):
  - a slide: a SWF page of filled shapes and text (DefineShape, DefineFont2,
    DefineText), which the kit's slide engine draws; its PNG form is the
    same page drawn by cairo;
  - a text page: a title and a few lines of text drawn by cairo as a PNG;
    in the ".swf" slot it is the JPEG (JFIF) picture page the slide engine
    shows through its built-in page.

Shapes and glyph outlines are cairo paths flattened to straight edges, so
one description gives both forms. Text is set in DejaVu Sans.

    demo_pages.py OUTDIR    (writes slide.swf, slide.png, text.swf, text.png)
"""
import os
import struct
import subprocess
import sys
import tempfile

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "swf"))
from make_swf import Bits, matrix, page, place_object2, rect, set_background_color, show_frame, tag, end  # noqa: E402

FONT = "DejaVu Sans"
EM = 1024  # font units of a DefineFont2 em square
WHITE = (0xFF, 0xFF, 0xFF)
INK = (0x22, 0x22, 0x33)
BAND = (0x2B, 0x57, 0x9A)

# The slide, in page pixels of a 640x480 page scaled to the page's size:
# a title band, three shapes and the lines of text beside them.
SLIDE_TITLE = "Sound and waves"
SLIDE_LINES = ["A tone: a wave of one frequency", "440 Hz: the A above middle C",
               "Louder: taller waves", "Higher: shorter waves"]
TEXT_TITLE = "Lesson notes"
TEXT_LINES = ["1. Listen to the tone for a while.", "2. Watch the red box cross the picture.",
              "3. Answer the vote on the first page.", "4. Mark what you hear on this page.",
              "Questions go in the chat: Tess reads them all."]


def slide_items(w, h):
    """(rgb, draw) pairs in page pixels, back to front; draw(ctx) makes the
    item's path."""
    sx, sy = w / 640.0, h / 480.0

    def box(x, y, bw, bh):
        return lambda c: c.rectangle(x * sx, y * sy, bw * sx, bh * sy)

    def circle(x, y, r):
        def draw(c):
            c.save()
            c.translate(x * sx, y * sy)
            c.scale(sx, sy)
            c.arc(0, 0, r, 0, 6.283185307179586)
            c.restore()
        return draw

    def polygon(points):
        def draw(c):
            c.move_to(points[0][0] * sx, points[0][1] * sy)
            for px, py in points[1:]:
                c.line_to(px * sx, py * sy)
            c.close_path()
        return draw

    # A wave drawn along the foot of the page, on a base line.
    wave = [(40 + 20 * i, 396 - (24 if i % 2 else 0)) for i in range(29)]
    return [
        (BAND, box(0, 0, 640, 80)),
        ((0xF2, 0xB1, 0x34), circle(120, 220, 60)),
        ((0xE0, 0x4F, 0x5F), polygon([(70, 380), (120, 300), (170, 380)])),
        ((0x3C, 0xAA, 0x6E), box(40, 400, 560, 6)),
        ((0x3C, 0xAA, 0x6E), polygon(wave + [(600, 400), (40, 400)])),
    ]


def slide_texts(w, h):
    """(rgb, x, baseline y, pixel height, text) of the slide."""
    sx, sy = w / 640.0, h / 480.0
    out = [(WHITE, 32 * sx, 54 * sy, 36 * sy, SLIDE_TITLE)]
    for i, line in enumerate(SLIDE_LINES):
        out.append((INK, 220 * sx, (170 + 44 * i) * sy, 24 * sy, line))
    return out


def rgb01(rgb):
    return tuple(v / 255.0 for v in rgb)


def draw_slide(ctx, w, h):
    ctx.set_source_rgb(*rgb01(WHITE))
    ctx.paint()
    for rgb, draw in slide_items(w, h):
        ctx.new_path()
        draw(ctx)
        ctx.set_source_rgb(*rgb01(rgb))
        ctx.fill()
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    for rgb, x, y, size, text in slide_texts(w, h):
        ctx.set_font_size(size)
        ctx.move_to(x, y)
        ctx.set_source_rgb(*rgb01(rgb))
        ctx.show_text(text)


def draw_text_page(ctx, w, h):
    sx, sy = w / 640.0, h / 480.0
    ctx.set_source_rgb(*rgb01((0xFD, 0xFB, 0xF3)))
    ctx.paint()
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(40 * sy)
    ctx.set_source_rgb(*rgb01(BAND))
    ctx.move_to(40 * sx, 70 * sy)
    ctx.show_text(TEXT_TITLE)
    ctx.rectangle(40 * sx, 86 * sy, 560 * sx, 3 * sy)
    ctx.fill()
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(22 * sy)
    ctx.set_source_rgb(*rgb01(INK))
    for i, line in enumerate(TEXT_LINES):
        # Clear of the mid-height band where the demo's pencil stroke goes.
        ctx.move_to(40 * sx, (140 + 40 * i + (60 if i >= 2 else 0)) * sy)
        ctx.show_text(line)


def png_of(draw, w, h, path):
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    draw(cairo.Context(surface), w, h)
    surface.write_to_png(path)
    return surface


def jpeg_of(surface, path):
    """The picture as a JFIF file (through cjpeg, as the slide engine's
    picture pages are)."""
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    rgb = bytearray()
    for y in range(h):
        row = data[y * stride:y * stride + 4 * w]
        for x in range(0, 4 * w, 4):
            # RGB24 is stored as native-endian 32-bit xRGB: B, G, R, x.
            rgb += bytes((row[x + 2], row[x + 1], row[x]))
    with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
        ppm.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
        ppm.flush()
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", path, ppm.name], check=True)


# ---- SWF ------------------------------------------------------------------

def flat_contours(ctx, scale=1):
    """The current path as closed polygons of integer points, its user
    coordinates times `scale`."""
    contours, current = [], []
    for kind, points in ctx.copy_path_flat():
        if kind == cairo.PATH_MOVE_TO:
            if len(current) > 2:
                contours.append(current)
            current = [(round(points[0] * scale), round(points[1] * scale))]
        elif kind == cairo.PATH_LINE_TO:
            p = (round(points[0] * scale), round(points[1] * scale))
            if p != current[-1]:
                current.append(p)
        elif kind == cairo.PATH_CLOSE_PATH:
            if len(current) > 2:
                contours.append(current)
            current = [current[0]] if current else []
    if len(current) > 2:
        contours.append(current)
    return contours


def signed_bits(*values):
    n = 2
    for v in values:
        while not (-(1 << (n - 1)) <= v < (1 << (n - 1))):
            n += 1
    return n


def shape_records(b, contours, fill_bits):
    """Edges of every contour with fill style 1, closed, then the end."""
    first = True
    for contour in contours:
        x, y = contour[0]
        # A style change: move to, and fill style 0 on the first contour.
        b.u(0, 1)
        b.u(0, 1)  # new styles
        b.u(0, 1)  # line style
        b.u(0, 1)  # fill style 1
        b.u(1 if first else 0, 1)  # fill style 0
        b.u(1, 1)  # move to
        n = signed_bits(x, y)
        b.u(n, 5)
        b.s(x, n)
        b.s(y, n)
        if first:
            b.u(1, fill_bits)
            first = False
        for px, py in contour[1:] + [contour[0]]:
            dx, dy = px - x, py - y
            if dx or dy:
                n = signed_bits(dx, dy)
                b.u(1, 1)  # edge
                b.u(1, 1)  # straight
                b.u(n - 2, 4)
                b.u(1, 1)  # general line
                b.s(dx, n)
                b.s(dy, n)
            x, y = px, py
    b.u(0, 6)


def define_shape(char_id, rgb, contours):
    xs = [p[0] for c in contours for p in c]
    ys = [p[1] for c in contours for p in c]
    body = struct.pack("<H", char_id) + rect(min(xs), max(xs), min(ys), max(ys))
    body += bytes([1, 0x00]) + bytes(rgb) + bytes([0])  # one solid fill, no line styles
    b = Bits()
    b.u(1, 4)
    b.u(0, 4)
    shape_records(b, contours, 1)
    return tag(2, body + b.data(), long_form=True)


def glyph_contours(ctx, ch):
    ctx.new_path()
    ctx.move_to(0, 0)
    ctx.text_path(ch)
    contours = flat_contours(ctx)
    ctx.new_path()
    return contours


def define_font2(font_id, ctx, chars):
    """A DefineFont2 of `chars` with their outlines and advances."""
    shapes, advances = [], []
    for ch in chars:
        b = Bits()
        b.u(1, 4)
        b.u(0, 4)
        contours = glyph_contours(ctx, ch)
        if contours:
            shape_records(b, contours, 1)
        else:
            b.u(0, 6)
        shapes.append(b.data())
        advances.append(round(ctx.text_extents(ch).x_advance))
    count = len(chars)
    offsets, at = [], 4 * (count + 1)
    for s in shapes:
        offsets.append(at)
        at += len(s)
    name = FONT.encode()
    body = struct.pack("<HBBB", font_id, 0x80 | 0x10 | 0x08, 0, len(name)) + name + struct.pack("<H", count)
    body += b"".join(struct.pack("<I", o) for o in offsets) + struct.pack("<I", at)
    body += b"".join(shapes) + bytes(ord(c) for c in chars)
    ascent, descent = ctx.font_extents()[:2]
    body += struct.pack("<HHh", round(ascent), round(descent), 0)
    body += b"".join(struct.pack("<h", a) for a in advances)
    body += b"".join(rect(0, 0, 0, 0) for _ in chars)
    body += struct.pack("<H", 0)
    return tag(48, body, long_form=True), advances


def define_text(char_id, font_id, chars, advances, runs, w, h):
    """A DefineText of runs (rgb, x, y, height, text) in page pixels."""
    b = Bits()
    b.out += struct.pack("<H", char_id) + rect(0, w * 20, 0, h * 20) + matrix()
    b.out += bytes([8, 16])
    for rgb, x, y, height, text in runs:
        height_tw = round(height * 20)
        b.out += bytes([0x80 | 0x08 | 0x04 | 0x02 | 0x01]) + struct.pack("<H", font_id) + bytes(rgb)
        b.out += struct.pack("<hhH", round(x * 20), round(y * 20), height_tw)
        b.out.append(len(text))
        for c in text:
            index = chars.index(c)
            b.u(index, 8)
            b.s(round(advances[index] * height_tw / EM), 16)
        b.align()
    b.out.append(0)
    return tag(11, bytes(b.out), long_form=True)


def slide_swf(w, h):
    """The slide as SWF bytes."""
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, 1, 1)
    ctx = cairo.Context(surface)
    ctx.set_tolerance(0.05)  # a twentieth of a pixel: curves stay round once in twips
    tags = [set_background_color(*WHITE)]
    depth = 1
    shapes = []
    for rgb, draw in slide_items(w, h):
        ctx.new_path()
        draw(ctx)
        shapes.append((rgb, flat_contours(ctx, 20)))  # page pixels to twips
    ctx.new_path()
    for rgb, contours in shapes:
        tags += [define_shape(depth, rgb, contours), place_object2(depth, char_id=depth, mat=matrix())]
        depth += 1
    runs = slide_texts(w, h)
    chars = "".join(sorted(set("".join(r[4] for r in runs))))
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(EM)
    ctx.set_tolerance(4)
    font, advances = define_font2(100, ctx, chars)
    tags += [font, define_text(101, 100, chars, advances, runs, w, h), place_object2(depth, char_id=101, mat=matrix())]
    version, body = page(tags + [show_frame(), end()], frame=(0, w * 20, 0, h * 20))
    return b"FWS" + bytes([version]) + struct.pack("<I", 8 + len(body)) + body


def write_slide_page(base, w, h):
    """base.swf (the slide) and base.png (its picture form)."""
    with open(base + ".swf", "wb") as f:
        f.write(slide_swf(w, h))
    png_of(draw_slide, w, h, base + ".png")


def write_text_page(base, w, h):
    """base.png (the text page) and base.swf (the same as a JPEG picture
    page)."""
    surface = png_of(draw_text_page, w, h, base + ".png")
    jpeg_of(surface, base + ".swf")


def write_page(base, index, w, h):
    """Page `index` of the session (from 0): slides and text pages in turn."""
    (write_slide_page if index % 2 == 0 else write_text_page)(base, w, h)


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_slide_page(os.path.join(out, "slide"), 640, 480)
    write_text_page(os.path.join(out, "text"), 640, 480)
