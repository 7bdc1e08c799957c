#!/usr/bin/env bash
# Local recorded playback beside ffmpeg, in one run, on a 2-hour ffmpeg-made
# recording (H.264 with a 2 s GOP and AAC) with its key-frame index:
# - draining it through the FLV reader facade in only-get-data mode (every
#   item delivered inside Start) beside `ffmpeg -c copy -f null` over the file;
# - seeking to 10 %, 50 % and 90 % with and without the "videokey" module (50
#   seeks each, median and 95th percentile) beside ffmpeg's own seek and copy
#   of one frame.
# The driver is bench/record_playback_tool.cpp of the benchmark build. The
# drain is timed on both sides by their own work (the driver's timed section,
# ffmpeg's -benchmark rtime); a seek of ffmpeg can only be timed as a whole
# process, so its seek is the least of ten seeking runs less the least of ten
# runs that copy the first frame (start-up and opening; at least 1 ms). A
# process's time swings by tens of ms between runs, which a difference of
# medians keeps (a seek to 10 % came out anywhere from 1 to 95 ms); that noise
# only ever adds, so the least of each is the steadiest figure. Goals: drain within 1.5x of ffmpeg; indexed
# seeks at least as fast as ffmpeg's, unindexed within 2x.
# Usage: bash bench/record_playback.sh <build-dir> [hours, default 2]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"
hours=${2:-2}
secs=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')

build_tool record_playback_tool \
    "core/base/*.cpp core/base/*/*.cpp core/net/*.cpp core/net/*/*.cpp core/http/*.cpp core/http/*/*.cpp core/media/amf/*.cpp core/media/rtmp/*.cpp core/media/flv/*.cpp core/media/framing/*.cpp core/media/ts/*.cpp core/media/codec/*/*.cpp core/live/*.cpp core/live/*/*.cpp core/record/*.cpp" \
    "-ltinyxml -lcjson -lmbedtls -lmbedx509 -lmbedcrypto -lavcodec -lavutil -lswscale -lswresample -lx264 -lfaad -lspeex -lspeexdsp"

echo "making a ${hours} h recording..."
ffmpeg -v error -y -f lavfi -i "testsrc=size=160x120:rate=25:duration=$secs" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$secs" \
    -c:v libx264 -preset ultrafast -profile:v baseline -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 \
    -bsf:v filter_units=remove_types=6 -c:a aac -b:a 32k -ac 1 -f flv "$work/rec.flv"
keys=$(ffprobe -v error -select_streams v -show_entries packet=pts_time,pos,flags -of csv=p=0 "$work/rec.flv" |
    awk -F, '$3 ~ /K/ { printf "<videokey timestamp=\"%.4f\" filepos=\"%d\" isconfig=\"0\"/>", $1 + 0.0005, $2 }')
# Where the AVC sequence header's tag starts (after the script tag).
seqpos=$(/usr/bin/python3 -c '
import sys
d = open(sys.argv[1], "rb").read(1 << 20)
p = 13
while p + 11 <= len(d):
    n = int.from_bytes(d[p + 1:p + 4], "big")
    if d[p] == 9 and d[p + 11:p + 13] == bytes([0x17, 0]):
        print(p)
        break
    p += 15 + n
' "$work/rec.flv")
for variant in indexed plain; do
    module=""
    [ "$variant" = indexed ] && module="<module name=\"videokey\"><videokey timestamp=\"0\" filepos=\"$seqpos\" isconfig=\"1\"/>$keys</module>"
    echo "<conf duration=\"$secs\" flv=\"../rec.flv\" videowidth=\"160\" videoheight=\"120\">$module</conf>" >"$work/$variant.xml"
done
mkdir -p "$work/r"
sed 's#\.\./rec\.flv#rec.flv#' "$work/indexed.xml" >"$work/r/indexed.xml"
sed 's#\.\./rec\.flv#rec.flv#' "$work/plain.xml" >"$work/r/plain.xml"
ln -s "$work/rec.flv" "$work/r/rec.flv"

out=$("$work/record_playback_tool" drain "$work/r/indexed.xml")
kit=$(echo "$out" | awk '{print $2}')
ref=$(ffmpeg -hide_banner -nostats -v info -benchmark -i "$work/rec.flv" -c copy -f null - 2>&1 |
    sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | awk '{printf "%.1f", $1 * 1000}')
[ -n "$ref" ] || fail "no -benchmark line from ffmpeg"
printf "%-28s %10s %10s %8s\n" "case" "kit ms" "ffmpeg ms" "kit/ref"
summary "record drain ${hours} h (only-get-data)" "$kit" "$ref" 1.5

# least_ms ARGS...: the least wall time of 10 runs of ffmpeg copying one frame.
least_ms() {
    local samples="" t0
    for _ in $(seq 1 10); do
        t0=$(now)
        ffmpeg -v error "$@" -i "$work/rec.flv" -frames:v 1 -c copy -f null -
        samples="$samples $(ms_since "$t0")"
    done
    echo "$samples" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk 'NR == 1'
}
opening=$(least_ms)
for pct in 10 50 90; do
    t=$(awk -v s="$secs" -v p="$pct" 'BEGIN { printf "%.3f", s * p / 100 }')
    whole=$(least_ms -ss "$t")
    ref=$(awk -v w="$whole" -v o="$opening" 'BEGIN { d = w - o; printf "%.1f", d < 1 ? 1 : d }')
    echo "ffmpeg seek to $pct%: $whole ms, opening alone $opening ms"
    for variant in indexed plain; do
        out=$("$work/record_playback_tool" seek "$work/r/$variant.xml" "$pct" 50)
        med=$(echo "$out" | awk '{print $2}')
        p95=$(echo "$out" | awk '{print $4}')
        goal=2
        [ "$variant" = indexed ] && goal=1
        echo "  seek $pct% $variant: p95 $p95 ms"
        summary "record seek $pct% $variant" "$med" "$ref" "$goal"
    done
done
