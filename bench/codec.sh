#!/usr/bin/env bash
# The codec adapters beside Debian's command-line tools, in one run:
#   H.264 decode (I420 and RGB) through CUniH264Decoder vs ffmpeg -threads 1;
#   x264 encode through the encoder front vs the x264 command line, same settings;
#   AAC decode + resampling to 48 kHz through CUniAacCodec vs faad | ffmpeg aresample.
# Builds its own timing driver (bench/codec_tool.cpp) with -O2 from the sources.
# Usage: bash bench/codec.sh [seconds-of-video]   (default 10; sizes kept modest)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

srcs=$(ls "$root"/core/base/*.cpp "$root"/core/base/*/*.cpp "$root"/core/media/codec/*.cpp | grep -v '_test\.cpp$')
echo "building the timing driver..."
g++ -std=c++20 -O2 -DNDEBUG -I"$root" -o "$work/codec_tool" "$root/bench/codec_tool.cpp" $srcs \
    $(pkg-config --cflags --libs libavcodec libavutil libswscale libswresample x264 faad2 speex) -lpthread

now() { date +%s.%N; }
# secs <command...>: wall time of the command in milliseconds
timed() {
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    echo "$t0 $t1" | awk '{printf "%.1f", ($2 - $1) * 1000}'
}
row() { # name kit_ms ref_ms
    awk -v n="$1" -v k="$2" -v r="$3" 'BEGIN { printf "%-40s %10.1f %10.1f %8.2fx\n", n, k, r, k / r }'
}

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

printf "\n%-40s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
for size in 1280x720 1920x1080; do
    clip="$work/clip_$size.flv"
    for kind in 3:yuv420p 0:rgb24; do
        k=${kind%%:*}
        fmt=${kind##*:}
        kit=$("$work/codec_tool" decode "$clip" "$k" | awk '{print $2}')
        ref=$(timed ffmpeg -threads 1 -i "$clip" -sws_flags bicubic -pix_fmt "$fmt" -f null -)
        row "decode $size -> $fmt" "$kit" "$ref"
    done
done
for size in 640x480 1280x720; do
    w=${size%x*}
    h=${size#*x}
    kit=$("$work/codec_tool" encode "$work/raw_$size.yuv" "$w" "$h" | awk '{print $2}')
    ref=$(timed x264 --quiet --profile baseline --threads 1 --keyint 300 --min-keyint 150 --fps 20 --qp 31 \
        --rc-lookahead 0 --sync-lookahead 0 --ref 1 --me dia --merange 15 --bframes 0 --b-adapt 0 \
        --input-res "$size" --input-csp i420 -o "$work/out.264" "$work/raw_$size.yuv")
    row "encode $size x300" "$kit" "$ref"
done
kit=$("$work/codec_tool" aac "$work/clip.aac" 48000 | awk '{print $2}')
ref=$(timed bash -c "faad -q -f 2 -b 1 -o /dev/stdout '$work/clip.aac' | ffmpeg -f s16le -ar 44100 -ac 2 -i - \
    -af aresample=48000:filter_size=16:phase_shift=10:linear_interp=0:cutoff=0.8 -f null -")
row "aac $((secs * 12)) s -> 48 kHz" "$kit" "$ref"
echo "(reference times include process start-up and file reading; the kit's exclude them)"
