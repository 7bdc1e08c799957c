#!/usr/bin/env bash
# The camera chain on llvmpipe (crop, beauty, blend with a rendered view,
# output read back as BGRA) beside ffmpeg's "gblur=sigma=3,eq=brightness=0.05"
# on the same frames, in one run: 100 (or FRAMES) frames at 640 x 480 and at
# 1280 x 720. Prints CPU and wall time per frame; goal: within 2x of
# ffmpeg's time per frame at 1280 x 720.
# Usage: bash bench/camera_chain.sh <build-dir> [FRAMES]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool camera_chain_tool

for size in 640x480 1280x720; do
    w=${size%x*}
    h=${size#*x}
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt bgra -f rawvideo \
        "$work/in.bgra"
    measure "$work/camera_chain_tool" "$work/in.bgra" "$w" "$h"
    kit_ms=$run_ms
    kit_cpu=$run_cpu_s
    read -r _ kit_frames _ < "$work/measured.out"
    measure ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s "$size" -i "$work/in.bgra" \
        -vf "gblur=sigma=3,eq=brightness=0.05" -f null -
    ref_ms=$run_ms
    ref_cpu=$run_cpu_s
    expect_equal "frames at $size" "$kit_frames" "$frames"
    echo "$size kit chain : $(awk -v t="$kit_ms" -v f="$frames" 'BEGIN { printf "%.2f ms/frame", t / f }') wall, ${kit_cpu} s CPU"
    echo "$size ffmpeg    : $(awk -v t="$ref_ms" -v f="$frames" 'BEGIN { printf "%.2f ms/frame", t / f }') wall, ${ref_cpu} s CPU"
    goal=-
    [ "$size" = 1280x720 ] && goal=2
    summary "camera chain $size ($frames frames)" "$kit_ms" "$ref_ms" "$goal"
done
