#!/usr/bin/env bash
# The RTMP live viewer's decoding beside ffmpeg, in one run: an ffmpeg-made
# FLV (720p H.264 25 fps with AAC, 60 s by default) is handed tag by tag to
# the player's PlayAV by bench/live_decode_tool.cpp, H.264 decoded on the
# player's decode thread to RGB24 and AAC to 16 kHz mono PCM, and decoded by
# `ffmpeg -threads 1 -i x.flv -pix_fmt rgb24 -ar 16000 -ac 1 -f null -`.
# Compares CPU time (user + system): the driver's own over its decoding,
# ffmpeg's by -benchmark. Goal: within 1.2x of ffmpeg's.
# Usage: bash bench/live_decode.sh <build-dir> [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool live_decode_tool
build_tool cdn_httpflv_tool

echo "making a $secs s FLV (720p H.264 25 fps, AAC 44.1 kHz stereo)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$secs" \
    -c:v libx264 -preset veryfast -tune zerolatency -g 50 -pix_fmt yuv420p -b:v 1500k \
    -c:a aac -ac 2 -b:a 64k "$work/x.flv"

measure "$work/live_decode_tool" "$work/x.flv"
read -r pictures samples kit_s <"$work/measured.out"

# ffmpeg by its own work (-benchmark user and system time, without its start-up).
ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -threads 1 -i "$work/x.flv" \
    -pix_fmt rgb24 -ar 16000 -ac 1 -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not decode the FLV"
# What ffmpeg makes of the same file, counted untimed: a framecrc line per
# picture (stream 0) and per block of PCM (stream 1, 2 bytes a sample).
ffmpeg -nostats -loglevel error -threads 1 -i "$work/x.flv" -pix_fmt rgb24 -ar 16000 -ac 1 \
    -c:v rawvideo -c:a pcm_s16le -f framecrc "$work/ref.crc"
ref_pictures=$(awk -F', *' '!/^#/ && $1 == 0 { n++ } END { print n + 0 }' "$work/ref.crc")
ref_samples=$(awk -F', *' '!/^#/ && $1 == 1 { n += $5 / 2 } END { print n + 0 }' "$work/ref.crc")
[ "$pictures" -gt 0 ] && [ "$samples" -gt 0 ] || fail "nothing decoded: $pictures pictures, $samples samples"
expect_equal "pictures" "$pictures" "$ref_pictures"
# The kit's AAC decoder (faad2) gives nothing for the first frame, the
# encoder's priming, and the resampler keeps its last few samples for input
# a live stream would bring: the PCM may fall short of ffmpeg's by one AAC
# frame (1024 samples at 44.1 kHz, 372 at 16 kHz) and a resampler's delay
# (64 at most), never more, and never exceed it.
short=$((ref_samples - samples))
[ "$short" -ge 0 ] && [ "$short" -le $((372 + 64)) ] ||
    fail "PCM samples differ beyond the first AAC frame: kit $samples, reference $ref_samples"

awk -v p="$pictures" -v s="$samples" -v rs="$ref_samples" -v k="$kit_s" -v r="$ref_s" 'BEGIN {
    printf "pictures: %d, PCM samples: %d (ffmpeg %d)\n", p, s, rs
    printf "player PlayAV and decode thread: %.3f s CPU\n", k
    printf "ffmpeg -threads 1: %.3f s CPU\n", r
}'
summary "live decoding, $secs s 720p FLV" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.2

# The CDN player's row: the same tags routed as its paced release does, H.264
# on its video decode thread (RGB24, posted back) and AAC on its audio decode
# thread. Goal: within 1.1x of ffmpeg's.
measure "$work/cdn_httpflv_tool" decode "$work/x.flv"
read -r cdn_pictures cdn_samples cdn_s <"$work/measured.out"
expect_equal "CDN player pictures" "$cdn_pictures" "$ref_pictures"
echo "CDN player: $cdn_pictures pictures, $cdn_samples PCM samples, $cdn_s s CPU"
summary "CDN player decoding, $secs s 720p FLV" "$(awk -v k="$cdn_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.1
