#!/usr/bin/env bash
# The RTMP live viewer's receive path beside ffmpeg, in one run: an
# ffmpeg-made FLV (H.264 25 fps with AAC, one hour by default) is fed tag by
# tag to the player's OnRecvAVData by bench/live_recv_tool.cpp (built here
# with -O2 from the sources; audio and video closed, so only buffering,
# catch-up and pacing run), and read by `ffmpeg -i x.flv -c copy -f null -`.
# Prints messages per second of each. Goal: at least ffmpeg's rate.
# Usage: bash bench/live_recv.sh [build-dir-ignored] [seconds]   (default 3600)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-3600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool live_recv_tool \
    "core/base/*.cpp core/net/*.cpp core/http/*.cpp core/media/*/*.cpp core/live/*.cpp core/live/common/*.cpp core/live/rtmp_player/*.cpp" \
    "$(pkg-config --libs libavcodec libavutil libswscale libswresample x264 faad2 speex speexdsp tinyxml libcjson) -lmbedtls -lmbedx509 -lmbedcrypto"

echo "making a $secs s FLV (H.264 25 fps, AAC)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=440" \
    -t "$secs" -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -b:a 64k "$work/x.flv"

read -r messages kit_s < <("$work/live_recv_tool" "$work/x.flv" 2>/dev/null)
t0=$(now)
ffmpeg -loglevel error -i "$work/x.flv" -c copy -f null -
ref_ms=$(ms_since "$t0")

awk -v m="$messages" -v k="$kit_s" -v r="$ref_ms" 'BEGIN {
    printf "messages: %d\n", m
    printf "player receive path: %.0f messages/s (%.3f s)\n", m / k, k
    printf "ffmpeg -c copy -f null: %.0f messages/s (%.3f s)\n", m / (r / 1000.0), r / 1000.0
}'
