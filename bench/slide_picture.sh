#!/usr/bin/env bash
# A picture page of the slide player beside Debian's tools, in one run: OpenFile
# of a 2000x1500 baseline JPEG and its first Draw at 1024x768 on llvmpipe
# (slide_player_bench's BM_PicturePageOpenAndDraw, LP_NUM_THREADS=2), vs djpeg
# decoding the same bytes plus ImageMagick's
# convert -resize 2048x2048! -filter Triangle of the decoded picture.
# The tools run as whole processes: their start-up, timed on an 8x8 picture,
# is taken off, as the kit's case is timed inside its process.
# Goal: within 1.5x of the two tools together.
# Usage: bash bench/slide_picture.sh <build-dir>
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:?usage: bench/slide_picture.sh <build-dir>}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

bench="$build_dir/bench/slide_player_bench"
[ -x "$bench" ] || { echo "no $bench (configure with -DQV_BUILD_BENCH=ON and build it)" >&2; exit 1; }

echo "making inputs..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=2000x1500" -frames:v 1 "$work/photo.ppm"
cjpeg -baseline -quality 85 -outfile "$work/photo.jpg" "$work/photo.ppm"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=8x8" -frames:v 1 "$work/dot.ppm"
cjpeg -baseline -quality 85 -outfile "$work/dot.jpg" "$work/dot.ppm"

runs=5
# tools_ms NAME SIZE: mean ms of djpeg and convert on NAME.jpg, scaled to SIZE.
tools_ms() {
    local t0
    t0=$(now)
    for _ in $(seq $runs); do
        djpeg -ppm -outfile "$work/decoded.ppm" "$work/$1.jpg"
        convert "$work/decoded.ppm" -resize "$2!" -filter Triangle ppm:/dev/null
    done
    awk -v t="$(ms_since "$t0")" -v n=$runs 'BEGIN { printf "%.1f", t / n }'
}
whole=$(tools_ms photo 2048x2048)
startup=$(tools_ms dot 8x8)
ref=$(awk -v w="$whole" -v s="$startup" 'BEGIN { printf "%.1f", w - s }')
echo "tools: $whole ms, of which start-up $startup ms"
QV_BENCH_PICTURE="$work/photo.jpg" LP_NUM_THREADS=2 "$bench" --benchmark_filter=BM_PicturePageOpenAndDraw \
    --benchmark_out="$work/picture.json" --benchmark_out_format=json >/dev/null
kit=$(/usr/bin/python3 -c "import json,sys; b=json.load(open(sys.argv[1]))['benchmarks'][0]; print('%.1f' % b['real_time'])" \
    "$work/picture.json")
printf "\n%-52s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
summary "picture page 2000x1500 open + draw" "$kit" "$ref" 1.5
