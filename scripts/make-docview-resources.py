#!/usr/bin/python3
# Makes the document view's marker images: "<out>/QVResource.bundle" with
# "arrow@2x.png" (the pointer arrow), "cross@2x.png" (the pointer cross) and
# "pencil@2x.png" (the marker following a remote free-hand stroke), drawn
# with Cairo at twice their size in points.
# Usage: scripts/make-docview-resources.py <resources-dir>
import math
import os
import sys

import cairo

POINTS = 20  # every marker is 20 x 20 points
SCALE = 2


def canvas():
    size = POINTS * SCALE
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    cr = cairo.Context(surface)
    cr.scale(SCALE, SCALE)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    return surface, cr


def stroke_red_on_white(cr):
    # The current path as a thin red line over a wider white one.
    cr.set_source_rgb(1, 1, 1)
    cr.set_line_width(3)
    cr.stroke_preserve()
    cr.set_source_rgb(0.90, 0.12, 0.10)
    cr.set_line_width(1.5)
    cr.stroke()


def arrow(path):
    # A pointer arrow whose tip is the top-left corner.
    surface, cr = canvas()
    cr.move_to(2, 2)
    cr.line_to(2, 16)
    cr.line_to(6, 12.5)
    cr.line_to(9, 18.5)
    cr.line_to(11.5, 17.3)
    cr.line_to(8.6, 11.4)
    cr.line_to(14, 11)
    cr.close_path()
    cr.set_source_rgb(0.90, 0.12, 0.10)
    cr.fill_preserve()
    cr.set_source_rgb(1, 1, 1)
    cr.set_line_width(1.2)
    cr.stroke()
    surface.write_to_png(path)


def cross(path):
    # A red cross hair in a ring, centred.
    surface, cr = canvas()
    c = POINTS / 2
    cr.arc(c, c, 6.5, 0, 2 * math.pi)
    stroke_red_on_white(cr)
    for (x0, y0, x1, y1) in ((c, 1, c, 7), (c, 13, c, 19), (1, c, 7, c), (13, c, 19, c)):
        cr.move_to(x0, y0)
        cr.line_to(x1, y1)
    stroke_red_on_white(cr)
    surface.write_to_png(path)


def pencil(path):
    # A pencil lying from the top right to its point at the bottom left.
    surface, cr = canvas()
    cr.translate(2, 18)
    cr.rotate(-math.pi / 4)
    # Body, from the point (x = 0) along the x axis.
    cr.move_to(0, 0)
    cr.line_to(5, -2.5)
    cr.line_to(19, -2.5)
    cr.line_to(19, 2.5)
    cr.line_to(5, 2.5)
    cr.close_path()
    cr.set_source_rgb(0.98, 0.78, 0.20)
    cr.fill_preserve()
    cr.set_source_rgb(0.25, 0.20, 0.10)
    cr.set_line_width(0.8)
    cr.stroke()
    # Bare wood and lead.
    cr.move_to(0, 0)
    cr.line_to(5, -2.5)
    cr.line_to(5, 2.5)
    cr.close_path()
    cr.set_source_rgb(0.93, 0.82, 0.62)
    cr.fill()
    cr.move_to(0, 0)
    cr.line_to(2, -1)
    cr.line_to(2, 1)
    cr.close_path()
    cr.set_source_rgb(0.15, 0.15, 0.15)
    cr.fill()
    # Eraser.
    cr.rectangle(19, -2.5, 3, 5)
    cr.set_source_rgb(0.92, 0.45, 0.55)
    cr.fill()
    surface.write_to_png(path)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make-docview-resources.py <resources-dir>\n")
        return 2
    bundle = os.path.join(sys.argv[1], "QVResource.bundle")
    os.makedirs(bundle, exist_ok=True)
    arrow(os.path.join(bundle, "arrow@2x.png"))
    cross(os.path.join(bundle, "cross@2x.png"))
    pencil(os.path.join(bundle, "pencil@2x.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
