#!/usr/bin/env bash
# The screen-share relay's frame work beside ffmpeg in one run on the same
# ffmpeg-made frames: 1080 x 1920 BGRA turned a quarter to the right and
# scaled to 960 x 540 (the relay: its own turn and libswscale; ffmpeg:
# "transpose=1,scale=960:540" to the null muxer), FRAMES (10) frames read
# ten times. Goal: within 1.5x of ffmpeg's CPU time. Then the whole tick with
# the H.264 encode, one frame at a time, against its 200 ms budget.
# Usage: bash bench/screen_relay.sh <build-dir> [FRAMES]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${2:-10}
passes=10
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool screen_relay_tool

echo "making $frames frames of 1080x1920 BGRA..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1080x1920:rate=5" -vf "noise=alls=6:allf=t" -frames:v "$frames" \
    -pix_fmt bgra -f rawvideo "$work/f.raw"

measure "$work/screen_relay_tool" turn "$work/f.raw" 1080 1920 "$passes"
kit_cpu=$run_cpu_s
read -r _ kit_frames < "$work/measured.out"
measure ffmpeg -v error -stream_loop $((passes - 1)) -f rawvideo -pix_fmt bgra -s 1080x1920 -i "$work/f.raw" \
    -vf "transpose=1,scale=960:540" -f null -
ref_cpu=$run_cpu_s
ref_frames=$(ffmpeg -v error -stream_loop $((passes - 1)) -f rawvideo -pix_fmt bgra -s 1080x1920 -i "$work/f.raw" \
    -vf "transpose=1,scale=960:540" -f framecrc - | grep -vc '^#')
expect_equal "frames" "$kit_frames" "$ref_frames"
echo "relay turn+scale : $(awk -v c="$kit_cpu" -v f="$kit_frames" 'BEGIN { printf "%.2f ms CPU/frame", c * 1000 / f }')"
echo "ffmpeg           : $(awk -v c="$ref_cpu" -v f="$ref_frames" 'BEGIN { printf "%.2f ms CPU/frame", c * 1000 / f }')"
summary "screen relay turn+scale 1080x1920 ($kit_frames frames)" \
    "$(awk -v c="$kit_cpu" 'BEGIN { print c * 1000 }')" "$(awk -v c="$ref_cpu" 'BEGIN { print c * 1000 }')" 1.5

measure "$work/screen_relay_tool" tick "$work/f.raw" 1080 1920 3
read -r _ tick_frames _ tick_first _ tick_mean _ tick_max < "$work/measured.out"
echo "whole tick with the encode ($tick_frames frames): first $tick_first ms (makes the encoder), then mean $tick_mean ms, largest $tick_max ms (budget 200 ms)"
awk -v m="$tick_max" 'BEGIN { exit !(m <= 200) }' || echo "tick budget NOT met"
