#!/usr/bin/env bash
# The recorded-session player's video decode thread beside ffmpeg, in one
# run: 60 s (by default) of 1080p25 H.264 handed to COfflinePlay by
# bench/vod_decode_tool.cpp, decoded on the player's video thread to RGB24
# pictures posted back to the main task thread, and decoded by
# `ffmpeg -threads 1 -i x.flv -pix_fmt rgb24 -f rawvideo -y /dev/null`.
# Compares frames per CPU second. Goal: at least 0.8x ffmpeg's rate (the
# summary row shows CPU time, so the goal reads as at most 1.25x).
# Usage: bash bench/vod_decode.sh <build-dir> [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool vod_decode_tool

echo "making a $secs s FLV (1080p H.264 25 fps)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$secs" \
    -c:v libx264 -preset veryfast -tune zerolatency -g 50 -pix_fmt yuv420p -b:v 4000k -an "$work/x.flv"

measure "$work/vod_decode_tool" "$work/x.flv"
read -r pictures frames kit_s <"$work/measured.out"
[ "$pictures" -gt 0 ] || fail "no pictures"
expect_equal "pictures" "$pictures" "$frames"

ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -threads 1 -i "$work/x.flv" \
    -pix_fmt rgb24 -f rawvideo -y /dev/null 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not decode the FLV"
awk -v p="$pictures" -v k="$kit_s" -v r="$ref_s" 'BEGIN {
    printf "player video thread: %d pictures, %.3f s CPU, %.1f fps per CPU second\n", p, k, p / k
    printf "ffmpeg -threads 1: %.3f s CPU, %.1f fps per CPU second\n", r, p / r
}'
summary "recorded player video thread, $secs s 1080p" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.25
