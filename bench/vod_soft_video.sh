#!/usr/bin/env bash
# The recorded video surface's software path beside ffmpeg: RGB24 frames of
# 1280 x 720 and 1920 x 1080 (150 of each by default) turned into images on
# the conversion queue by bench/vod_soft_video_tool.cpp, and converted by
# `ffmpeg -f rawvideo -pix_fmt rgb24 -s WxH -i f.raw -pix_fmt rgba -f rawvideo -y /dev/null`
# (its own -benchmark CPU time). Compares CPU time per frame. Goal: within
# 1.5x of ffmpeg's.
# Usage: bash bench/vod_soft_video.sh <build-dir> [frames]   (default 150)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${2:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool vod_soft_video_tool

for size in 1280x720 1920x1080; do
    w=${size%x*}
    h=${size#*x}
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
        -pix_fmt rgb24 -f rawvideo "$work/f.raw"

    measure "$work/vod_soft_video_tool" "$work/f.raw" "$w" "$h"
    read -r images kit_s <"$work/measured.out"
    expect_equal "images" "$images" "$frames"

    ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -threads 1 -f rawvideo -pix_fmt rgb24 \
        -s "$size" -i "$work/f.raw" -pix_fmt rgba -f rawvideo -y /dev/null 2>&1 |
        sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
    [ -n "$ref_s" ] || fail "ffmpeg did not convert the frames"

    kit_ms=$(awk -v k="$kit_s" -v n="$frames" 'BEGIN { printf "%.3f", k * 1000 / n }')
    ref_ms=$(awk -v r="$ref_s" -v n="$frames" 'BEGIN { printf "%.3f", r * 1000 / n }')
    echo "$size: software path $kit_ms ms CPU per frame, ffmpeg rgb24 to rgba $ref_ms ms"
    summary "recorded RGB24 to image per frame, $size" "$kit_ms" "$ref_ms" 1.5
    rm -f "$work/f.raw"
done
