#!/usr/bin/env bash
# The live video view's software path beside ffmpeg: 1280 x 720 RGB24 frames
# (300 by default) turned into images by bench/soft_video_tool.cpp, and by
# `ffmpeg -f rawvideo -pix_fmt rgb24 -s 1280x720 -i in.rgb -pix_fmt bgra -f null -`.
# Compares CPU time (user + system). Goal: within 1.5x of ffmpeg's.
# Usage: bash bench/soft_video.sh <build-dir> [frames]   (default 300)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool soft_video_tool

ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -frames:v "$frames" \
    -pix_fmt rgb24 -f rawvideo "$work/in.rgb"

measure "$work/soft_video_tool" "$work/in.rgb"
read -r images kit_s <"$work/measured.out"
expect_equal "images" "$images" "$frames"

ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -threads 1 -f rawvideo -pix_fmt rgb24 \
    -s 1280x720 -i "$work/in.rgb" -pix_fmt bgra -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not convert the frames"

awk -v n="$images" -v k="$kit_s" -v r="$ref_s" 'BEGIN {
    printf "images: %d\n", n
    printf "software path (RGB24 to image): %.3f s CPU\n", k
    printf "ffmpeg rgb24 to bgra: %.3f s CPU\n", r
}'
summary "RGB24 to image, 1280x720" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.5
