#!/usr/bin/python3
"""Writes a generated recording index and an annotation side file for the
index-reading benchmark: 500 pages, 50,000 chat and 20,000 annotation
commands (about 10 MB) and a side file of about 6 MB, all times scale-fold.
Usage: record_index_gen.py OUT_DIR [SCALE]"""
import os
import sys

out = sys.argv[1]
scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
pages, chats, annos = 500 * scale, 50000 * scale, 20000 * scale
side_annos = 65000 * scale
duration = 36000

with open(os.path.join(out, "index.xml"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    f.write('<conf duration="%d" flv="main.flv" starttime="2016-03-01 09:00:00" annofile="anno.xml" '
            'videowidth="1280" videoheight="720">\n' % duration)
    f.write('<module name="document"><document name="Deck" id="7" type="3" timestamp="0">')
    step = duration / pages
    for i in range(pages):
        f.write('<page id="%d" title="Page %d" hls="p%d.png" thumb="t%d.png" height="720" width="1280" '
                'starttimestamp="%.3f" stoptimestamp="%.3f"/>\n' % (i + 1, i + 1, i + 1, i + 1, i * step, (i + 1) * step))
    f.write('</document></module>\n<module name="chat">\n')
    for i in range(chats):
        f.write('<chat timestamp="%.3f"><ems uid="%d" name="user%d">message number %d of the generated chat '
                'history, padded to a realistic length</ems></chat>\n' % (i * duration / chats, i % 977, i % 977, i))
    f.write('</module>\n<module name="annotation">\n')
    for i in range(annos):
        f.write('<command timestamp="%.3f" id="%d"><p x="%d" y="%d"/><p x="%d" y="%d"/></command>\n'
                % (i * duration / annos, i, i % 1280, i % 720, (i * 7) % 1280, (i * 3) % 720))
    f.write('</module>\n</conf>\n')

with open(os.path.join(out, "anno.xml"), "w") as f:
    for i in range(side_annos):
        f.write('<command timestamp="%.3f" id="%d"><p x="%d" y="%d"/><p x="%d" y="%d"/></command>\n'
                % (i * duration / side_annos, i, i % 1280, i % 720, (i * 7) % 1280, (i * 3) % 720))
