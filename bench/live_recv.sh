#!/usr/bin/env bash
# The RTMP live viewer's receive path beside ffmpeg, in one run: an
# ffmpeg-made FLV (H.264 25 fps with AAC, one hour by default) is fed tag by
# tag to the player's OnRecvAVData by bench/live_recv_tool.cpp (built here
# with -O2 from the sources; audio and video closed, so only buffering,
# catch-up and pacing run), and read by `ffmpeg -i x.flv -c copy -f null -`.
# Prints messages per second of each. Goal: at least ffmpeg's rate.
# Usage: bash bench/live_recv.sh <build-dir> [seconds]   (default 3600)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-3600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool live_recv_tool

echo "making a $secs s FLV (H.264 25 fps, AAC)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=440" \
    -t "$secs" -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -b:a 64k "$work/x.flv"

read -r messages kit_s < <("$work/live_recv_tool" "$work/x.flv" 2>/dev/null)
# ffmpeg by its own work (-benchmark real time, without its start-up), its
# packets written as framecrc lines: every audio and video tag but the two
# sequence headers and the H.264 end of sequence.
ref_ms=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -i "$work/x.flv" -c copy -f framecrc "$work/ref.crc" 2>&1 |
    sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | awk '{ printf "%.1f", $1 * 1000 }')
[ -n "$ref_ms" ] || fail "ffmpeg did not read the FLV"
expect_equal "audio and video messages" "$messages" "$(($(grep -vc '^#' "$work/ref.crc") + 3))"

awk -v m="$messages" -v k="$kit_s" -v r="$ref_ms" 'BEGIN {
    printf "messages: %d\n", m
    printf "player receive path: %.0f messages/s (%.3f s)\n", m / k, k
    printf "ffmpeg -c copy: %.0f messages/s (%.3f s)\n", m / (r / 1000.0), r / 1000.0
}'
summary "live receive path, $secs s FLV" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" "$ref_ms" 1.0
