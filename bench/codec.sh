#!/usr/bin/env bash
# The codec adapters beside Debian's command-line tools, in one run:
#   H.264 decode (I420 and RGB) through CUniH264Decoder vs ffmpeg -threads 1,
#   both timed by their own work (the driver's decoding loop, ffmpeg's
#   -benchmark real time), pictures counted against ffprobe's frame count;
#   x264 encode through the encoder front vs the x264 command line, same
#   settings, both as whole processes, 300 frames each;
#   AAC decode through CUniAacCodec at the stream's own rate vs
#   `faad -o /dev/null` (see below), the PCM bytes checked against faad's raw
#   output.
# Usage: bash bench/codec.sh <build-dir> [seconds-of-video]   (default 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool codec_tool

echo "making clips ($secs s of video)..."
for size in 1280x720 1920x1080; do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" -t "$secs" -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p -g 50 "$work/clip_$size.flv"
done
for size in 640x480 1280x720; do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=20" -frames:v 300 -f rawvideo -pix_fmt yuv420p \
        "$work/raw_$size.yuv"
done
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=$((secs * 12))" -ac 2 -ar 44100 -c:a aac \
    "$work/clip.aac"

# ffmpeg_rtime ARGS...: ffmpeg's own real time for the work, in ms.
ffmpeg_rtime() {
    ffmpeg -nostats -hide_banner -loglevel info -benchmark "$@" 2>&1 |
        sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | awk '{ printf "%.1f", $1 * 1000 }'
}

printf "\n%-44s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
for size in 1280x720 1920x1080; do
    clip="$work/clip_$size.flv"
    frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
    for kind in 3:yuv420p 0:rgb24; do
        k=${kind%%:*}
        fmt=${kind##*:}
        read -r pictures kit < <("$work/codec_tool" decode "$clip" "$k")
        # The adapter is not drained at the end: the last reordered frames stay in it.
        [ "$pictures" -le "$frames" ] && [ "$pictures" -ge $((frames - 3)) ] ||
            fail "decode $size: kit $pictures pictures, ffprobe $frames frames"
        ref=$(ffmpeg_rtime -threads 1 -i "$clip" -sws_flags bicubic -pix_fmt "$fmt" -f null -)
        [ -n "$ref" ] || fail "ffmpeg did not decode $clip"
        summary "decode $size -> $fmt" "$kit" "$ref"
    done
done
for size in 640x480 1280x720; do
    w=${size%x*}
    h=${size#*x}
    measure "$work/codec_tool" encode "$work/raw_$size.yuv" "$w" "$h"
    kit=$run_ms
    read -r kit_frames _ kit_bytes <"$work/measured.out"
    measure x264 --quiet --profile baseline --threads 1 --keyint 300 --min-keyint 150 --fps 20 --qp 31 \
        --rc-lookahead 0 --sync-lookahead 0 --ref 1 --me dia --merange 15 --bframes 0 --b-adapt 0 \
        --input-res "$size" --input-csp i420 -o "$work/out.264" "$work/raw_$size.yuv"
    ref_frames=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/out.264")
    expect_equal "encoded frames ($size)" "$kit_frames" "$ref_frames"
    [ "$kit_bytes" -gt 0 ] || fail "encode $size: no bytes out"
    summary "encode $size x300" "$kit" "$run_ms" 1.1
done
# AAC: the kit's decoding loop against faad's whole process. faad is a small
# program whose start-up is a few ms (measured and printed); the driver links
# libavcodec and the rest of the media stack, whose loading alone takes longer
# than the decoding, and which the player has loaded long before.
faad -q -f 2 -o "$work/faad.raw" "$work/clip.aac"
read -r _ kit kit_bytes < <("$work/codec_tool" aac "$work/clip.aac" 44100)
expect_equal "PCM bytes" "$kit_bytes" "$(stat -c %s "$work/faad.raw")"
measure faad -q -o /dev/null "$work/clip.aac"
ref=$run_ms
t0=$(now)
faad -h >/dev/null 2>&1 || true
echo "(faad start-up alone: $(ms_since "$t0") ms)"
summary "aac decode $((secs * 12)) s, 44.1 kHz stereo" "$kit" "$ref" 1.0
