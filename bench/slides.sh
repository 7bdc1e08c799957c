#!/usr/bin/env bash
# The slide engine's inflation and JPEG paths beside Debian's tools, in one run:
#   a 48 MiB compressed page body through the inflating file, and a 4 MiB
#   lossless bitmap block through inflate_wrapper, vs zlib-flate -uncompress
#   (qpdf) on the same bytes;
#   a 4000x3000 baseline JPEG through image_read_swf_jpeg2 vs djpeg -ppm (the
#   same libjpeg), and its stretch to 4096x4096 vs ImageMagick's
#   convert -filter Triangle -resize 4096x4096! from the decoded picture.
# Timing driver: bench/slides_tool.cpp. All timed as whole processes.
# Usage: bash bench/slides.sh <build-dir>
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool slides_tool

timed() {
    local t0
    t0=$(now)
    "$@" >/dev/null 2>&1
    ms_since "$t0"
}
row() { # name kit_ms ref_ms
    awk -v n="$1" -v k="$2" -v r="$3" 'BEGIN { printf "%-44s %10.1f %10.1f %8.2fx\n", n, k, r, k / r }'
}

echo "making inputs..."
# Page-like bodies: raw video frames (compressible, not trivially) deflated by python3's zlib.
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1024x768:rate=10" -frames:v 21 -f rawvideo -pix_fmt rgb24 \
    "$work/body48.raw"
head -c $((48 * 1024 * 1024)) "$work/body48.raw" >"$work/body48"
head -c $((4 * 1024 * 1024)) "$work/body48.raw" >"$work/body4"
for n in 48 4; do
    /usr/bin/python3 -c "import zlib,sys; open(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read(), 6))" \
        "$work/body$n" "$work/body$n.z"
done
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=4000x3000" -frames:v 1 "$work/photo.ppm"
cjpeg -quality 85 -outfile "$work/photo.jpg" "$work/photo.ppm"

printf "\n%-44s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
# Every case as whole processes on both sides, the kit's output size checked.
# kit_case MODE FILE ARGS... : sets kit (ms) and kit_bytes.
kit_case() {
    measure "$work/slides_tool" "$@"
    kit=$run_ms
    read -r _ kit_bytes _ <"$work/measured.out"
}
kit_case inflate "$work/body48.z"
expect_equal "inflated bytes" "$kit_bytes" "$(stat -c %s "$work/body48")"
ref=$(timed sh -c "zlib-flate -uncompress < '$work/body48.z' > /dev/null")
summary "inflating file, 48 MiB body" "$kit" "$ref"
kit_case wrapper "$work/body4.z" $((4 * 1024 * 1024))
expect_equal "inflated bytes" "$kit_bytes" $((4 * 1024 * 1024))
ref=$(timed sh -c "zlib-flate -uncompress < '$work/body4.z' > /dev/null")
summary "inflate_wrapper, 4 MiB block" "$kit" "$ref"
kit_case jpeg "$work/photo.jpg"
expect_equal "decoded bytes" "$kit_bytes" $((4000 * 3000 * 3))
ref=$(timed djpeg -ppm -outfile /dev/null "$work/photo.jpg")
summary "JPEG 4000x3000 decode" "$kit" "$ref" 1.1
# The stretch: the driver decodes and stretches; the reference decodes with
# djpeg and stretches with convert, the two processes' times added.
djpeg -ppm -outfile "$work/decoded.ppm" "$work/photo.jpg"
kit_case stretch "$work/photo.jpg" 4096 4096
expect_equal "stretched bytes" "$kit_bytes" $((4096 * 3 * 4096))
ref=$(awk -v a="$ref" -v b="$(timed convert "$work/decoded.ppm" -filter Triangle -resize '4096x4096!' ppm:/dev/null)" \
    'BEGIN { printf "%.1f", a + b }')
summary "JPEG decode + stretch to 4096x4096" "$kit" "$ref" 1.5
