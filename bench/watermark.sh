#!/usr/bin/env bash
# The watermark's redraw beside ImageMagick, in one run: a 2048 x 1536 image
# of a 20-character text tiled with spacings of 10 over the diagonal square
# and rotated about the centre, at 0 and at 45 degrees. The kit
# (bench/watermark_tool.cpp) draws it as the view does; `convert` draws the
# same grid of the same text from a drawing-command file made here. Prints
# the milliseconds per image of each and the ratio (goal: at most 1x).
# Usage: bash bench/watermark.sh <build-dir> [REPEATS]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool watermark_tool
command -v convert >/dev/null || fail "convert (imagemagick) is not installed"

text="QuorvaneWatermark 20"
w=2048
h=1536
for angle in 0 45; do
    measure "$work/watermark_tool" $w $h $angle "$text" "$repeats" "$work/kit_$angle.png"
    kit_out=$(cat "$work/measured.out")
    kit_ms=$(echo "$kit_out" | sed -n 's/.*ms_per_redraw=\([0-9.]*\).*/\1/p')
    # The grid of the view: the text's box from ImageMagick's own metrics.
    read -r tw th < <(convert -debug annotate xc: -font DejaVu-Sans -pointsize 14 -annotate 0 "$text" null: 2>&1 |
        sed -n 's/.*Metrics:.*width: \([0-9.]*\); height: \([0-9.]*\);.*/\1 \2/p' | head -1)
    /usr/bin/python3 - "$w" "$h" "$angle" "$tw" "$th" "$text" >"$work/grid.mvg" <<'PY'
import math, sys
w, h, angle, tw, th, text = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
d = math.hypot(w, h)
cols, rows = int(d / (10 + tw) + 1), int(d / (10 + th) + 1)
x0, y0 = (d - w) * -0.5, (d - h) * -0.5
print("font-size 14\nfill rgba(0,0,0,0.3)")
print(f"translate {w / 2} {h / 2} rotate {angle} translate {-w / 2} {-h / 2}")
for r in range(rows):
    for c in range(cols):
        print(f"text {x0 + c * (tw + 10):.1f},{y0 + r * (th + 10) + th:.1f} '{text}'")
PY
    start=$(now)
    for _ in $(seq 1 "$repeats"); do
        convert -size ${w}x${h} xc:none -font DejaVu-Sans -draw "$(cat "$work/grid.mvg")" "$work/ref_$angle.png"
    done
    ref_ms=$(echo "$(ms_since "$start") $repeats" | awk '{printf "%.1f", $1 / $2}')
    echo "kit    at $angle degrees: $kit_out"
    echo "convert at $angle degrees: ${ref_ms} ms per image ($(grep -c '^text' "$work/grid.mvg") texts)"
    [ -s "$work/ref_$angle.png" ] && [ -s "$work/kit_$angle.png" ] || fail "no image written"
    summary "watermark redraw 2048x1536, $angle degrees" "$kit_ms" "$ref_ms" 1
done
