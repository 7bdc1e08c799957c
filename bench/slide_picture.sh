#!/usr/bin/env bash
# A picture page of the slide player beside Debian's tools, in one run: OpenFile
# of a 2000x1500 baseline JPEG and its first Draw at 1024x768 on llvmpipe
# (slide_player_bench's BM_PicturePageOpenAndDraw, LP_NUM_THREADS=2), vs djpeg
# decoding the same bytes plus ImageMagick's
# convert -resize 2048x2048! -filter Triangle of the decoded picture.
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

runs=5
t0=$(now)
for _ in $(seq $runs); do
    djpeg -ppm -outfile "$work/decoded.ppm" "$work/photo.jpg"
    convert "$work/decoded.ppm" -resize '2048x2048!' -filter Triangle ppm:/dev/null
done
ref=$(awk -v t="$(ms_since "$t0")" -v n=$runs 'BEGIN { printf "%.1f", t / n }')
QV_BENCH_PICTURE="$work/photo.jpg" LP_NUM_THREADS=2 "$bench" --benchmark_filter=BM_PicturePageOpenAndDraw \
    --benchmark_out="$work/picture.json" --benchmark_out_format=json >/dev/null
kit=$(/usr/bin/python3 -c "import json,sys; b=json.load(open(sys.argv[1]))['benchmarks'][0]; print('%.1f' % b['real_time'])" \
    "$work/picture.json")
printf "\n%-52s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
awk -v k="$kit" -v r="$ref" 'BEGIN { printf "%-52s %10.1f %10.1f %8.2fx\n", "picture page 2000x1500 open + draw (goal 1.5x)", k, r, k / r }'
