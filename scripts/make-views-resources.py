#!/usr/bin/python3
# Makes the ready-made live views' resources: "<out>/Velmora.bundle" with
# simple placeholder images of our own for every image the chat, Q&A, input
# bar and vote views name ("<name>@2x.png", drawn with Cairo at twice their
# size in points) and the "Localizable.strings" table of os/resources.
# Usage: scripts/make-views-resources.py <resources-dir>
import math
import os
import shutil
import sys

import cairo

here = os.path.dirname(os.path.abspath(__file__))
strings = os.path.join(here, "..", "os", "resources", "Velmora.bundle", "Localizable.strings")
SCALE = 2

RED = (0.71, 0.20, 0.17)
GREY = (0.73, 0.73, 0.73)
DARK = (0.38, 0.38, 0.38)
WHITE = (1, 1, 1)


def canvas(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, int(w * SCALE), int(h * SCALE))
    cr = cairo.Context(surface)
    cr.scale(SCALE, SCALE)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    return surface, cr


def rounded(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def pill(fill, stroke=None, w=36, h=31):
    # A rounded button background; its caps stay whole when stretched.
    def draw(cr):
        rounded(cr, 0.5, 0.5, w - 1, h - 1, 8)
        cr.set_source_rgb(*fill)
        cr.fill_preserve()
        cr.set_source_rgb(*(stroke or fill))
        cr.set_line_width(1)
        cr.stroke()
    return (w, h, draw)


def icon(kind, colour, w=20, h=20):
    def draw(cr):
        cr.set_source_rgb(*colour)
        cr.set_line_width(1.6)
        c = w / 2
        if kind == "person":
            cr.arc(c, 7, 3.5, 0, 2 * math.pi)
            cr.fill()
            cr.arc(c, 18, 6.5, math.pi, 2 * math.pi)
            cr.fill()
        elif kind == "cross":
            for a, b, d, e in ((5, 5, w - 5, h - 5), (w - 5, 5, 5, h - 5)):
                cr.move_to(a, b)
                cr.line_to(d, e)
            cr.stroke()
        elif kind in ("up", "down"):
            y0, y1 = (13, 7) if kind == "up" else (7, 13)
            cr.move_to(5, y0)
            cr.line_to(c, y1)
            cr.line_to(w - 5, y0)
            cr.stroke()
        elif kind == "face":
            cr.arc(c, h / 2, 8, 0, 2 * math.pi)
            cr.stroke()
            for x in (c - 3, c + 3):
                cr.arc(x, h / 2 - 2, 1, 0, 2 * math.pi)
                cr.fill()
            cr.arc(c, h / 2 + 1, 4, 0.2, math.pi - 0.2)
            cr.stroke()
        elif kind == "keys":
            rounded(cr, 2, 5, w - 4, h - 10, 2)
            cr.stroke()
            for i in range(4):
                cr.rectangle(4.5 + i * 3, 8, 1.5, 1.5)
                cr.rectangle(4.5 + i * 3, 11, 1.5, 1.5)
            cr.fill()
        elif kind == "lock":
            cr.rectangle(5, 9, w - 10, h - 12)
            cr.fill()
            cr.arc(c, 9, 3.5, math.pi, 2 * math.pi)
            cr.stroke()
        elif kind == "check":
            cr.move_to(4, h / 2)
            cr.line_to(8, h - 5)
            cr.line_to(w - 4, 5)
            cr.stroke()
        elif kind == "send":
            cr.move_to(3, h / 2)
            cr.line_to(w - 3, 3)
            cr.line_to(w / 2, h - 3)
            cr.close_path()
            cr.fill()
    return (w, h, draw)


def box(checked, round_, colour):
    def draw(cr):
        cr.set_source_rgb(*colour)
        cr.set_line_width(1.2)
        if round_:
            cr.arc(8.5, 8.5, 7, 0, 2 * math.pi)
        else:
            cr.rectangle(1.5, 1.5, 14, 14)
        cr.stroke()
        if checked:
            if round_:
                cr.arc(8.5, 8.5, 3.5, 0, 2 * math.pi)
                cr.fill()
            else:
                cr.move_to(4, 8.5)
                cr.line_to(7.5, 12)
                cr.line_to(13, 5)
                cr.stroke()
    return (17, 17, draw)


def field(w=40, h=36):
    def draw(cr):
        rounded(cr, 0.5, 0.5, w - 1, h - 1, 4)
        cr.set_source_rgb(*WHITE)
        cr.fill_preserve()
        cr.set_source_rgb(*GREY)
        cr.set_line_width(1)
        cr.stroke()
    return (w, h, draw)


IMAGES = {
    # Chat view.
    "chat-system-info-delete@2x": icon("cross", DARK),
    "chat-mine-unchecked-bg@2x": pill(WHITE, GREY),
    "chat-mine-checked-bg@2x": pill(RED),
    "chat-mine-unchecked-icon@2x": icon("person", DARK),
    "chat-mine-checked-icon@2x": icon("person", WHITE),
    # Input bar.
    "chat_input_list_up@2x": pill(WHITE, GREY, 36, 36),
    "chat_input_list_down@2x": pill((0.93, 0.93, 0.93), GREY, 36, 36),
    "ToolViewEmotion_ios7@2x": icon("face", DARK, 35, 35),
    "ToolViewKeyboard_ios7@2x": icon("keys", DARK, 35, 35),
    "chat_textView@2x": field(),
    "chat_send@2x": icon("send", RED, 43, 36),
    # Vote views.
    "vote_up@2x": icon("up", DARK),
    "vote_down@2x": icon("down", DARK),
    "vote_locked@2x": icon("lock", RED),
    "vote_submit_disabled@2x": pill(GREY),
    "vote_correct@2x": icon("check", (0.2, 0.6, 0.2), 26, 12),
    "vote_essay_bg@2x": field(30, 30),
    "vote_theme_bg@2x": pill(WHITE, GREY, 60, 26),
    "single_checked@2x": box(True, True, RED),
    "single_unchecked@2x": box(False, True, DARK),
    "multi_checked@2x": box(True, False, RED),
    "multi_unchecked@2x": box(False, False, DARK),
    "single_checked_disabled@2x": box(True, True, GREY),
    "single_unchecked_disabled@2x": box(False, True, GREY),
    "multi_checked_disabled@2x": box(True, False, GREY),
    "multi_unchecked_disabled@2x": box(False, False, GREY),
}


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make-views-resources.py <resources-dir>\n")
        return 2
    bundle = os.path.join(sys.argv[1], "Velmora.bundle")
    os.makedirs(bundle, exist_ok=True)
    for name, (w, h, draw) in IMAGES.items():
        surface, cr = canvas(w, h)
        draw(cr)
        surface.write_to_png(os.path.join(bundle, name + ".png"))
    shutil.copyfile(strings, os.path.join(bundle, "Localizable.strings"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
