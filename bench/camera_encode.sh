#!/usr/bin/env bash
# The camera encoder (QVH264Encoder over os::VideoEncodeSession) beside
# ffmpeg's libx264 with the same settings (Main, no B-frames, interval 125,
# 700 kbit/s capped at 1050 kbit/s over one second, zero latency), in one
# run on the same ffmpeg-made BGRA frames: 600 (or FRAMES) of 640 x 480 at
# 25 fps. Prints CPU time per frame of each, the ratio (goal: within 1.2x of
# ffmpeg) and the bit rate each reached (goal: within 20 % of the target).
# Usage: bash bench/camera_encode.sh <build-dir> [FRAMES]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${2:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool camera_encode_tool

echo "making $frames frames of 640x480 BGRA..."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=25" -vf "noise=alls=6:allf=t" -frames:v "$frames" \
    -pix_fmt bgra -f rawvideo "$work/in.bgra"

measure "$work/camera_encode_tool" "$work/in.bgra" 640 480 "$work/kit.h264"
kit_cpu=$run_cpu_s
read -r _ kit_frames _ kit_bytes _ target < "$work/measured.out"
measure ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 640x480 -r 25 -i "$work/in.bgra" -pix_fmt yuv420p -c:v libx264 \
    -profile:v main -bf 0 -g 125 -b:v 700k -maxrate 1050k -bufsize 1050k -tune zerolatency -f h264 "$work/ref.h264"
ref_cpu=$run_cpu_s
ref_bytes=$(stat -c %s "$work/ref.h264")
expect_equal "frames" "$kit_frames" "$frames"
ref_frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$work/ref.h264")
expect_equal "frames decoded" "$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$work/kit.h264")" "$ref_frames"

seconds=$(awk -v f="$frames" 'BEGIN { print f / 25 }')
kit_rate=$(awk -v b="$kit_bytes" -v s="$seconds" 'BEGIN { printf "%.0f", b * 8 / s }')
ref_rate=$(awk -v b="$ref_bytes" -v s="$seconds" 'BEGIN { printf "%.0f", b * 8 / s }')
echo "kit encoder : $(awk -v c="$kit_cpu" -v f="$frames" 'BEGIN { printf "%.2f ms CPU/frame", c * 1000 / f }'), ${kit_rate} bit/s (target $target)"
echo "ffmpeg x264 : $(awk -v c="$ref_cpu" -v f="$frames" 'BEGIN { printf "%.2f ms CPU/frame", c * 1000 / f }'), ${ref_rate} bit/s"
awk -v r="$kit_rate" -v t="$target" 'BEGIN { d = (r - t) / t; printf "bit rate off the target by %.1f %% (goal: within 20 %%)\n", d * 100; exit (d < -0.2 || d > 0.2) }' \
    || echo "bit rate goal NOT met"
summary "camera encode 640x480 Main ($frames frames)" \
    "$(awk -v c="$kit_cpu" 'BEGIN { print c * 1000 }')" "$(awk -v c="$ref_cpu" 'BEGIN { print c * 1000 }')" 1.2
