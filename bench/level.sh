#!/usr/bin/env bash
# The exported level function beside sox, in one run: N minutes (default 10)
# of 16 kHz mono PCM (a tone whose volume sweeps, and noise) made by sox;
# GetLevelBySample over it in 20 ms blocks (bench/level_tool.cpp) beside
# `sox -t raw ... -n stats` reading the same file (which finds the peak among
# its statistics). Both in CPU time; the kit's excludes reading the file, the
# reference includes its start-up. Goal: at least 5x sox's speed (kit/ref at
# most 0.2).
# Usage: bash bench/level.sh <build-dir> [minutes]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mins=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool level_tool

echo "making $mins min of PCM..."
raw=(-t raw -r 16000 -b 16 -c 1 -e signed)
sox -n "${raw[@]}" "$work/mic.raw" synth "$((mins * 60))" sine 300 tremolo 0.2 90 synth whitenoise amod 0.3 vol 0.6

cpu_ms() {
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1
    tail -1 "$work/time.txt" | awk '{printf "%.1f", ($1 + $2) * 1000}'
}

read -r blocks kit sum < <("$work/level_tool" "$work/mic.raw")
ref=$(cpu_ms sox "${raw[@]}" "$work/mic.raw" -n stats)
printf "\n%-44s %10s %10s %9s\n" "case" "kit cpu ms" "ref cpu ms" "kit/ref"
summary "GetLevelBySample $mins min ($blocks blocks)" "$kit" "$ref" 0.2
