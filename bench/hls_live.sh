#!/usr/bin/env bash
# The HLS live viewer beside ffmpeg on one live stream: ffmpeg publishes a
# 720p H.264 25 fps rendition with AAC in real time (-re, 2 s segments, a
# list of 4) into nginx's folder for the run's length (default 60 s); in the
# same run bench/hls_live_tool.cpp plays it through the HLS live player
# (H.264 to RGB24 on the decode thread, AAC to 16 kHz mono on the audio
# output thread, PCM played in real time) while
# `ffmpeg -i <playlist URL> -pix_fmt rgb24 -ar 16000 -ac 1 -f null -` follows
# the same playlist. Both must have made pictures and samples, about the same
# number; their CPU time (user + system) over the same span is compared.
# Goal: within 1.2x of ffmpeg's.
# Usage: bash bench/hls_live.sh <build-dir> [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool hls_live_tool
mkdir -p "$work/www/live"
start_nginx || fail "nginx did not start"

echo "publishing $secs s of live HLS (720p H.264 25 fps, AAC 44.1 kHz stereo, 2 s segments)..."
ffmpeg -loglevel error -re -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$secs" \
    -c:v libx264 -preset veryfast -tune zerolatency -g 50 -pix_fmt yuv420p -b:v 1500k \
    -c:a aac -ac 2 -b:a 64k -f hls -hls_time 2 -hls_list_size 4 -hls_flags delete_segments \
    -hls_segment_filename "$work/www/live/s%d.ts" "$work/www/live/a.m3u8" &
pub_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/www/live/a.m3u8" ] && break
    sleep 0.1
done
[ -s "$work/www/live/a.m3u8" ] || fail "no playlist was published"

# Both followers start together and stop with the stream: ffmpeg at the
# playlist's end, the player's driver after the publisher's length.
/usr/bin/time -f "%U %S" -o "$work/ref.time" ffmpeg -nostats -loglevel error -threads 1 \
    -i "http://127.0.0.1:$nginx_port/live/a.m3u8" -pix_fmt rgb24 -ar 16000 -ac 1 \
    -c:v rawvideo -c:a pcm_s16le -f framecrc "$work/ref.crc" &
ref_pid=$!
measure "$work/hls_live_tool" "$nginx_port" /live/a.m3u8 "$secs"
read -r pictures samples kit_s <"$work/measured.out"
wait "$ref_pid" || fail "ffmpeg did not follow the playlist"
wait "$pub_pid" || true
pub_pid=""
ref_s=$(awk '{ printf "%.3f", $1 + $2 }' "$work/ref.time")
ref_pictures=$(awk -F', *' '!/^#/ && $1 == 0 { n++ } END { print n + 0 }' "$work/ref.crc")
ref_samples=$(awk -F', *' '!/^#/ && $1 == 1 { n += $5 / 2 } END { print n + 0 }' "$work/ref.crc")
[ "$pictures" -gt 0 ] && [ "$samples" -gt 0 ] || fail "nothing played: $pictures pictures, $samples samples"
[ "$ref_pictures" -gt 0 ] || fail "ffmpeg decoded nothing"
# Live followers join where the list stands and stop a little apart: the
# counts may differ by a segment or two, not more.
awk -v a="$pictures" -v b="$ref_pictures" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 100) }' ||
    fail "pictures differ by more than two segments: kit $pictures, ffmpeg $ref_pictures"

awk -v p="$pictures" -v rp="$ref_pictures" -v s="$samples" -v rs="$ref_samples" -v k="$kit_s" -v r="$ref_s" 'BEGIN {
    printf "pictures: %d (ffmpeg %d), PCM samples: %d (ffmpeg %d)\n", p, rp, s, rs
    printf "HLS live player: %.3f s CPU\n", k
    printf "ffmpeg -threads 1: %.3f s CPU\n", r
}'
summary "HLS live play, $secs s 720p" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.2
