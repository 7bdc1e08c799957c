#!/usr/bin/env bash
# The WebSocket live player's slice path beside ffmpeg, in one run: 100
# ffmpeg-made FLV slices of 2 s (1080p H.264 at 4 Mbit/s, AAC) handed through
# the player's play list, its reader over memory and its tag handlers with
# the audio dropped and the video converted to Annex B, the pacing clock
# advanced at once (bench/ws_slices_tool.cpp), beside
# `ffmpeg -f concat -safe 0 -i <list> -c:v copy -bsf:v h264_mp4toannexb -an -f h264`
# over the same slices in one process, timed by its own -benchmark times.
# Both must hand out every video frame (ffprobe's packet count). Compares CPU
# time (user + system). Goal: at least ffmpeg's throughput (a ratio of 1.0
# or less).
# Usage: bash bench/ws_slices.sh <build-dir> [slices]   (default 100)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool ws_slices_tool

echo "making $count FLV slices of 2 s (1080p H.264 at 4 Mbit/s, AAC)..."
mkdir -p "$work/slices"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$((count * 2))" \
    -c:v libx264 -preset ultrafast -g 50 -sc_threshold 0 -pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 4M \
    -c:a aac -ac 2 -b:a 128k -f segment -segment_time 2 -segment_format flv -reset_timestamps 0 \
    "$work/slices/s%d.flv"
made=$(ls "$work/slices"/s*.flv | wc -l)
[ "$made" -ge "$count" ] || fail "ffmpeg made $made slices, not $count"
for i in $(seq 0 $((count - 1))); do echo "file '$work/slices/s$i.flv'"; done >"$work/list.txt"

ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -f concat -safe 0 -i "$work/list.txt" \
    -c:v copy -bsf:v h264_mp4toannexb -an -f h264 -y /dev/null 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not read the slices"
ref_frames=$(ffprobe -v error -f concat -safe 0 -i "$work/list.txt" -select_streams v -count_packets \
    -show_entries stream=nb_read_packets -of csv=p=0 | awk '{ n += $1 } END { print n + 0 }')

measure "$work/ws_slices_tool" "$work/slices" "$count"
read -r units bytes kit_s <"$work/measured.out"
expect_equal "video frames" "$units" "$ref_frames"
awk -v b="$bytes" -v k="$kit_s" -v r="$ref_s" -v n="$count" 'BEGIN {
    printf "%d slices: player %.3f s CPU (%.0f MB of Annex B), ffmpeg %.3f s\n", n, k, b / 1e6, r
}'
summary "WebSocket slices to Annex B, $count x 2 s 1080p" \
    "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.0
