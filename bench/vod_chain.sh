#!/usr/bin/env bash
# The whole recorded chain in software mode beside ffmpeg: 60 s (by default)
# of a 720p25 recording (H.264 and AAC) served by nginx, played by
# bench/vod_chain_tool.cpp through the core's recorded player, the bridge,
# the sink adapter, VodPlayer and VodGLView at 4x (so the run takes a quarter
# of the recording), and decoded by
# `ffmpeg -threads 1 -i x.flv -af atempo=2.0,atempo=2.0 -pix_fmt rgba -f rawvideo -y /dev/null`.
# Compares CPU seconds (the driver's whole process; ffmpeg's -benchmark).
# Goal: within 2x of ffmpeg's.
# Usage: bash bench/vod_chain.sh <build-dir> [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool vod_chain_tool

echo "making a $secs s recording (720p25 H.264, AAC)..."
mkdir -p "$work/www/rec" "$work/home"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi \
    -i "sine=frequency=440:sample_rate=44100" -t "$secs" -c:v libx264 -preset veryfast -profile:v baseline \
    -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -bsf:v filter_units=remove_types=6 \
    -c:a aac -b:a 48k -ac 1 -f flv "$work/www/rec/x.flv"
echo "<conf duration=\"$secs.0\" flv=\"x.flv\" videowidth=\"1280\" videoheight=\"720\" starttime=\"2014-05-01 10:00:00\"></conf>" \
    >"$work/www/rec/record.xml"
start_nginx

measure "$work/vod_chain_tool" "http://127.0.0.1:$nginx_port/rec/record.xml" "$work/home" 8
read -r ended images <"$work/measured.out"
[ "$ended" = 1 ] || fail "the recording did not play to its end"
kit_s=$run_cpu_s

ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -threads 1 -i "$work/www/rec/x.flv" \
    -af atempo=2.0,atempo=2.0 -pix_fmt rgba -f rawvideo -y /dev/null 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not decode the recording"

awk -v k="$kit_s" -v r="$ref_s" -v w="$run_ms" -v n="$images" 'BEGIN {
    printf "recorded chain at 4x: %.2f s CPU in %.1f s, %d images shown\n", k, w / 1000, n
    printf "ffmpeg -threads 1 with atempo 4x: %.2f s CPU\n", r
}'
summary "recorded chain 4x, $secs s 720p25 (CPU)" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 2
