#!/usr/bin/env bash
# Speed play with the pitch kept, side by side in one run: ten minutes (by
# default) of stereo 44.1 kHz AAC decoded and passed through the tempo stage
# at 2.0 and 4.0 by bench/audio_tempo_tool.cpp (the recorded-session
# player's audio path), beside `ffmpeg -i x.flv -af atempo=F -f s16le` and
# `soundstretch in.wav out.wav -tempo=+P` on the same audio. Compares CPU
# time (user + system). Goal: within 1.5x of ffmpeg's.
# Usage: bash bench/audio_tempo.sh <build-dir> [seconds]   (default 600)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool audio_tempo_tool
build_tool cdn_httpflv_tool

echo "making $secs s of stereo 44.1 kHz AAC in an FLV..."
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -f lavfi -i "sine=frequency=660:sample_rate=44100" -t "$secs" \
    -filter_complex "[0:a][1:a]amerge=inputs=2[a]" -map "[a]" -c:a aac -b:a 128k "$work/x.flv"
ffmpeg -loglevel error -y -i "$work/x.flv" -c:a copy -f adts "$work/x.aac"
ffmpeg -loglevel error -y -i "$work/x.flv" -f wav "$work/in.wav"

for factor in 2.0 4.0; do
    measure "$work/audio_tempo_tool" "$work/x.aac" "$factor" 44100 2
    read -r frames kit_s <"$work/measured.out"
    ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -i "$work/x.flv" \
        -af "atempo=$factor" -f s16le -y /dev/null 2>&1 |
        sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
    [ -n "$ref_s" ] || fail "ffmpeg did not run atempo"
    percent=$(awk -v f="$factor" 'BEGIN { printf "%d", (f - 1) * 100 }')
    measure soundstretch "$work/in.wav" "$work/out.wav" "-tempo=+$percent"
    st_s=$run_cpu_s
    expected=$(awk -v s="$secs" -v f="$factor" 'BEGIN { printf "%d", s * 44100 / f }')
    awk -v n="$frames" -v e="$expected" 'BEGIN { d = n - e; if (d < 0) d = -d; exit !(d <= e * 0.02) }' ||
        fail "tempo stage gave $frames frames, expected about $expected"
    awk -v k="$kit_s" -v r="$ref_s" -v s="$st_s" -v f="$factor" 'BEGIN {
        printf "x%s: decoder + tempo stage %.3f s CPU, ffmpeg atempo %.3f s, soundstretch %.3f s\n", f, k, r, s
    }'
    summary "recorded player speed play x$factor, $secs s stereo AAC" \
        "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
        "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.5
done

# The CDN player's row: its catch-up at 2.0, the AAC tags of the same FLV
# decoded on its audio decode thread (44000 Hz stereo, its output rate) and
# stretched there, beside ffmpeg's atempo and soundstretch on the same audio.
# Goal: within 1.2x of ffmpeg's.
measure "$work/cdn_httpflv_tool" tempo "$work/x.flv" 2.0
read -r frames kit_s <"$work/measured.out"
ref_s=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -i "$work/x.flv" \
    -af "atempo=2.0" -f s16le -y /dev/null 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ printf "%.3f", $1 + $2 }')
measure soundstretch "$work/in.wav" "$work/out.wav" "-tempo=+100"
st_s=$run_cpu_s
expected=$(awk -v s="$secs" 'BEGIN { printf "%d", s * 44000 / 2 }')
awk -v n="$frames" -v e="$expected" 'BEGIN { d = n - e; if (d < 0) d = -d; exit !(d <= e * 0.02) }' ||
    fail "CDN player's tempo stage gave $frames frames, expected about $expected"
awk -v k="$kit_s" -v r="$ref_s" -v s="$st_s" 'BEGIN {
    printf "CDN x2.0: audio thread decode + tempo %.3f s CPU, ffmpeg atempo %.3f s, soundstretch %.3f s\n", k, r, s
}'
summary "CDN player catch-up x2.0, $secs s stereo AAC" \
    "$(awk -v k="$kit_s" 'BEGIN { printf "%.1f", k * 1000 }')" \
    "$(awk -v r="$ref_s" 'BEGIN { printf "%.1f", r * 1000 }')" 1.2
