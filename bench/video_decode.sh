#!/usr/bin/env bash
# QVH264Decoder in decode mode beside ffmpeg, in one run: an ffmpeg-made
# Annex-B clip (1080p30 H.264, 60 s by default) is handed access unit by access
# unit to the decoder by bench/video_decode_tool.cpp (libavcodec underneath,
# every picture an NV12 pixel buffer: the decoder's luma plane kept, its
# chroma planes interleaved), and decoded by
# `ffmpeg -threads 1 -i clip.h264 -f null -`. Compares CPU time (user +
# system). Goal: within 1.15x of ffmpeg's (the same decoder; the interleave in).
# Usage: bash bench/video_decode.sh <build-dir> [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool video_decode_tool

echo "making a $secs s Annex-B clip (1080p30 H.264, delimiters on)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$secs" \
    -c:v libx264 -preset veryfast -profile:v main -bf 0 -g 60 -pix_fmt yuv420p -x264-params aud=1 \
    -f h264 "$work/clip.h264"

measure "$work/video_decode_tool" "$work/clip.h264"
read -r pictures kit_s <"$work/measured.out"

ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -threads 1 -i "$work/clip.h264" -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not decode the clip"
ref_pictures=$(ffmpeg -nostats -loglevel error -threads 1 -i "$work/clip.h264" -f framecrc - |
    awk '!/^#/ { n++ } END { print n + 0 }')
expect_equal "pictures" "$pictures" "$ref_pictures"

awk -v p="$pictures" -v k="$kit_s" -v r="$ref_s" 'BEGIN {
    printf "pictures: %d\n", p
    printf "QVH264Decoder (decode mode, NV12): %.3f s CPU\n", k
    printf "ffmpeg -threads 1: %.3f s CPU\n", r
}'
summary "H.264 decoder, $secs s 1080p30" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.15
