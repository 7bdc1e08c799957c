#!/usr/bin/env bash
# The HLS reader beside ffmpeg, in one run, over a 720p rendition made here by
# ffmpeg (default 10 minutes, 4 s and 10 s segments):
# - reading every segment into timed units (bench/hls_reader_tool.cpp `tags`:
#   demux, video before audio, AAC framing) beside
#   `ffmpeg -v error -i seg.ts -c copy -f null -` over the same segments;
# - CPU seconds of real-time play at speed 1.0 from nginx on 127.0.0.1
#   (default 120 s; `play`) beside `ffmpeg -re -i URL -c copy -f null -` for
#   the same time.
# ffmpeg reads the segments in one process (concat protocol), timed by its
# -benchmark rtime: its start-up is not counted, as the driver's is not.
# Usage: bash bench/hls_reader.sh <build-dir> [minutes] [play-seconds]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${2:-10}
play=${3:-120}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool hls_reader_tool \
    "core/base/*.cpp core/base/*/*.cpp core/net/*.cpp core/net/*/*.cpp core/http/*.cpp core/http/*/*.cpp core/record/*.cpp core/media/ts/*.cpp core/media/framing/*.cpp core/live/live_player_factory.cpp" \
    "-lmbedtls -lmbedx509 -lmbedcrypto -ltinyxml"

echo "making a $minutes-minute 720p rendition..."
for seg in 4 10; do
    mkdir -p "$work/www/s$seg"
    ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
        -t "$((minutes * 60))" -c:v libx264 -preset ultrafast -g 50 -sc_threshold 0 -b:v 2M -c:a aac \
        -f hls -hls_time "$seg" -hls_list_size 0 -hls_segment_filename "$work/www/s$seg/seg%d.ts" \
        "$work/www/s$seg/index.m3u8"
done

printf "%-44s %10s %10s %9s\n" "case" "kit" "ffmpeg" "kit/ffmpeg"
for seg in 4 10; do
    n=$(ls "$work/www/s$seg"/seg*.ts | wc -l)
    kit=$("$work/hls_reader_tool" tags "$work/www/s$seg" "$n" | awk '{print $4}')
    list=$(for i in $(seq 0 $((n - 1))); do printf '%s|' "$work/www/s$seg/seg$i.ts"; done)
    ref=$(ffmpeg -hide_banner -nostats -v info -benchmark -i "concat:${list%|}" -c copy -f null - 2>&1 |
        sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | awk '{printf "%.1f", $1 * 1000}')
    [ -n "$ref" ] || fail "no -benchmark line from ffmpeg"
    summary "hls read $n segments of $seg s" "$kit" "$ref"
done

start_nginx
port=$nginx_port

kit=$(HLS_TOOL_CACHE="$work/cache/" "$work/hls_reader_tool" play "http://127.0.0.1:$port/" s4/index.m3u8 "$play" |
    awk '{print $6}')
/usr/bin/time -o "$work/ffmpeg.time" -f "%U %S" ffmpeg -v error -re -i "http://127.0.0.1:$port/s4/index.m3u8" \
    -t "$play" -c copy -f null - >/dev/null 2>&1 || true
ref=$(tail -1 "$work/ffmpeg.time" | awk '{print $1 + $2}')
summary "hls CPU of $play s real-time play" "$(awk -v k="$kit" 'BEGIN { print k * 1000 }')" \
    "$(awk -v r="$ref" 'BEGIN { print r * 1000 }')"
