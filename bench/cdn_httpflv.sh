#!/usr/bin/env bash
# The CDN player's HTTP-FLV tag cutter beside ffmpeg's FLV demuxer, in one
# run: an ffmpeg-made FLV (1080p H.264 with AAC, 100 MB by default) fed in
# 1 KiB, 4 KiB and 64 KiB pieces, as a response body arrives, through the
# cutter, the player's timeline and its buffer list by
# bench/cdn_httpflv_tool.cpp, beside `ffmpeg -i x.flv -c copy -f null -` on
# the same file. Compares CPU time (user + system), the median of three runs
# of each side, alternated. Goal: at least ffmpeg's throughput (a ratio of
# 1.0 or less).
# ffmpeg's -benchmark span starts after it opened the input and touches no new
# memory (its loop frees each packet at once), while the player keeps each tag
# until its paced release, and a first touch of a page costs tens of
# microseconds on a virtual machine. So the driver times a lap that follows
# one which filled the buffer list once; the first lap's time and page
# faults are printed too, as what filling fresh memory costs.
# Usage: bash bench/cdn_httpflv.sh <build-dir> [megabytes]   (default 100)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mb=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool cdn_httpflv_tool

# About 1 MB a second at 8 Mbit/s.
echo "making a $mb MB FLV (1080p H.264, AAC 44.1 kHz stereo)..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$mb" \
    -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -b:v 8M -maxrate 8M -bufsize 8M \
    -c:a aac -ac 2 -b:a 128k "$work/x.flv"

# ffmpeg -benchmark's CPU seconds (user + system) for the whole file.
ref_cpu() {
    ffmpeg -nostats -hide_banner -loglevel info -benchmark -i "$work/x.flv" -c copy -f null - 2>&1 |
        sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }'
}
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
# ffprobe's packets leave out the two sequence headers and the end of sequence.
ref_packets=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/x.flv" |
    awk '{ n += $1 } END { print n + 0 }')
bytes=$(stat -c %s "$work/x.flv")

for piece in 1024 4096 65536; do
    kits=() refs=()
    for _ in 1 2 3; do
        measure "$work/cdn_httpflv_tool" parse "$work/x.flv" "$piece"
        read -r tags kit_s _ <"$work/measured.out"
        [ "$tags" -ge "$ref_packets" ] && [ "$tags" -le $((ref_packets + 3)) ] ||
            fail "the cutter gave $tags tags, ffprobe $ref_packets packets"
        kits+=("$kit_s")
        ref_s=$(ref_cpu)
        [ -n "$ref_s" ] || fail "ffmpeg did not read the FLV"
        refs+=("$ref_s")
    done
    kit_s=$(median3 "${kits[@]}")
    ref_s=$(median3 "${refs[@]}")
    measure "$work/cdn_httpflv_tool" parse "$work/x.flv" "$piece" cold
    read -r _ cold_s cold_faults <"$work/measured.out"
    awk -v b="$bytes" -v k="$kit_s" -v r="$ref_s" -v p="$piece" -v c="$cold_s" -v f="$cold_faults" 'BEGIN {
        printf "%d-byte pieces: cutter %.3f s CPU (%.0f MB/s), ffmpeg -c copy %.3f s (%.0f MB/s); " \
            "first lap (the buffer list on fresh memory): %.3f s, %d page faults\n",
            p, k, b / 1e6 / (k > 0 ? k : 0.001), r, b / 1e6 / (r > 0 ? r : 0.001), c, f
    }'
    summary "CDN HTTP-FLV cutting, $mb MB, $piece-byte pieces" \
        "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
        "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.0
done
