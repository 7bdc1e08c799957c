#!/usr/bin/python3
"""Lists a SWF page's header and top-level tag types with yaswfp (Debian's
python3-yaswfp), an independent SWF parser, for the engine's tests.

Output: "header <signature> <version> <length> <xmin> <xmax> <ymin> <ymax> <rate> <count>"
then one "tag <type>" line per tag (End excluded, as yaswfp stops there).
Usage: list_tags.py FILE
"""

import sys

from yaswfp import swfparser

NAME_TO_TYPE = {name: kind for kind, name in swfparser.TAG_NAMES.items()}


def main(path):
    swf = swfparser.parsefile(path)
    h = swf.header
    r = h.FrameSize
    print("header %s %d %d %d %d %d %d %d %d" % (h.Signature, h.Version, h.FileLength, r[0], r[1],
                                                r[2], r[3], h.FrameRate, h.FrameCount))
    for t in swf.tags:
        name = t.name
        if name.startswith("UnspecifiedObject(tag="):
            print("tag %s" % name[len("UnspecifiedObject(tag="):-1])
        else:
            print("tag %d" % NAME_TO_TYPE[name])


if __name__ == "__main__":
    main(sys.argv[1])
