#!/usr/bin/env bash
# The mixer's software gain stage beside `sox -v 0.5`, in one run: an hour
# (or MINUTES) of 16 kHz mono 16-bit PCM made by sox goes through the kit's
# stage (bench/audio_gain_tool.cpp) and
# through sox (no dither, so both only scale), file to file. Prints the wall
# time and throughput of each, the ratio (goal: at least 1x sox's
# throughput) and how many samples differ by more than one step.
# Usage: bash bench/audio_gain.sh <build-dir> [MINUTES]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool audio_gain_tool

echo "making $minutes minutes of PCM..."
sox -n -r 16000 -e signed -b 16 -c 1 -t raw "$work/in.raw" synth "$((minutes * 60))" sine 440 vol 0.8
bytes=$(stat -c %s "$work/in.raw")

start=$(now)
"$work/audio_gain_tool" "$work/in.raw" "$work/kit.raw" 0.5
kit_ms=$(ms_since "$start")
start=$(now)
sox -D -v 0.5 -t raw -r 16000 -e signed -b 16 -c 1 "$work/in.raw" -t raw "$work/sox.raw"
sox_ms=$(ms_since "$start")

echo "kit gain stage: ${kit_ms} ms, $(awk -v b="$bytes" -v t="$kit_ms" 'BEGIN { printf "%.0f MB/s", b / t / 1000 }')"
echo "sox -v 0.5    : ${sox_ms} ms, $(awk -v b="$bytes" -v t="$sox_ms" 'BEGIN { printf "%.0f MB/s", b / t / 1000 }')"
expect_equal "output bytes" "$(stat -c %s "$work/kit.raw")" "$(stat -c %s "$work/sox.raw")"
differing=$(/usr/bin/python3 - "$work/kit.raw" "$work/sox.raw" <<'PY'
import array, sys
a, b = array.array("h"), array.array("h")
with open(sys.argv[1], "rb") as f:
    a.frombytes(f.read(16000 * 2 * 60))
with open(sys.argv[2], "rb") as f:
    b.frombytes(f.read(16000 * 2 * 60))
print(sum(1 for x, y in zip(a, b) if abs(x - y) > 1))
PY
)
echo "samples (first minute) differing by more than one step: $differing"
expect_equal "samples differing by more than one step" "$differing" 0
summary "gain 0.5 on $minutes min of 16 kHz PCM" "$kit_ms" "$sox_ms" 1
