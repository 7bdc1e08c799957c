#!/usr/bin/env bash
# The live event sink's media path beside ffmpeg's decode, in one run: an
# ffmpeg-made clip (720p H.264 25 fps with AAC, ten minutes by default) is
# decoded by ffmpeg to 16 kHz mono PCM and to 1280x720 RGBA frames, which
# bench/live_sink_tool.cpp pushes through QVPRtmpSink's OnAudio (20 ms blocks)
# and OnVideo into a QVAudioUnitSteamer, a video view that copies every frame
# and a counting delegate on the main queue. Beside it, ffmpeg decoding the
# same clip to PCM and raw RGBA (`-benchmark` user + system time). Compares
# CPU time: the driver's own without reading its pipe, against ffmpeg's
# decode. Goal: the sink path costs at most 0.2x ffmpeg's decode.
# Usage: bash bench/live_sink.sh <build-dir> [seconds]   (default 600)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-600}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool live_sink_tool

echo "making a $secs s clip (720p H.264 25 fps, AAC)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$secs" \
    -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -b:v 1500k \
    -c:a aac -ac 1 -b:a 64k "$work/clip.mp4"

ffmpeg -loglevel error -y -i "$work/clip.mp4" -map 0:a -ar 16000 -ac 1 -f s16le "$work/pcm.raw"
mkfifo "$work/frames"
ffmpeg -loglevel error -nostdin -i "$work/clip.mp4" -map 0:v -pix_fmt rgba -f rawvideo -y "$work/frames" &
feeder=$!
measure "$work/live_sink_tool" "$work/pcm.raw" "$work/frames" 1280 720
wait "$feeder" || fail "ffmpeg did not feed the frames"
feeder=
kit_out=$(cat "$work/measured.out")
field() { echo "$1" | sed -n "s/.*$2=\([0-9.]*\).*/\1/p"; }
kit_s=$(field "$kit_out" cpu_s)

ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -i "$work/clip.mp4" \
    -map 0:v -pix_fmt rgba -f rawvideo -y /dev/null -map 0:a -ar 16000 -ac 1 -f s16le -y /dev/null 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
[ -n "$ref_s" ] || fail "ffmpeg did not decode the clip"
ref_frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "$work/clip.mp4")
ref_blocks=$(( $(stat -c %s "$work/pcm.raw") / 640 ))

echo "sink : $kit_out"
echo "ffmpeg decode: ${ref_s} s CPU"
expect_equal "frames" "$(field "$kit_out" frames)" "$ref_frames"
expect_equal "frames at the view" "$(field "$kit_out" view_frames)" "$ref_frames"
expect_equal "frames at the delegate" "$(field "$kit_out" delegate_video)" "$ref_frames"
expect_equal "audio blocks" "$(field "$kit_out" blocks)" "$ref_blocks"
expect_equal "audio blocks at the delegate" "$(field "$kit_out" delegate_audio)" "$ref_blocks"
summary "live sink media path, $secs s 720p" "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 0.2
