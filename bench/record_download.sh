#!/usr/bin/env bash
# The whole-session download beside curl, in one run: nginx on 127.0.0.1
# serves a recording (an index, one FLV of random bytes, default 200 MB, and
# 1,000 page files of 4-64 KiB); the kit's CRemotePlayback
# (bench/record_download_tool.cpp) downloads it into one folder, one curl run
# fetches the same URL list with --parallel --parallel-max 3 into another.
# A third row downloads it through VodDownLoader (bench/vod_downloader_tool.cpp:
# the bridge, the core pumped by the 10 ms heartbeat, the record-store row
# written per progress report) into a data home of its own.
# Every copy is compared with the source. Prints MB/s and CPU seconds of
# each whole process.
# Usage: bash bench/record_download.sh <build-dir> [MB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mb=${2:-200}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool record_download_tool
build_tool vod_downloader_tool

echo "making a recording of $mb MB and 1,000 pages..."
mkdir -p "$work/www/rec" "$work/kit" "$work/curl"
head -c "$((mb * 1000000))" /dev/urandom >"$work/www/rec/main.flv"
/usr/bin/python3 - "$work/www/rec" <<'PY'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(7)
pages = []
for i in range(1, 1001):
    with open(f"{d}/p{i}.png", "wb") as f:
        f.write(os.urandom(rnd.randint(4096, 65536)))
    # The downloader's core shows pages as SWF and so fetches "content";
    # the core-only row fetches "hls": both name the same file.
    pages.append(f'<page id="{i}" hls="p{i}.png" content="p{i}.png" height="1" width="1" '
                 f'starttimestamp="{i}" stoptimestamp="{i + 1}"/>')
with open(f"{d}/index.xml", "w") as f:
    f.write('<conf duration="1000" flv="main.flv"><module name="document">'
            '<document name="d" id="1" type="1" timestamp="0">' + "".join(pages) +
            "</document></module></conf>")
PY
total=$(du -cb "$work/www/rec" | tail -1 | cut -f1)

start_nginx
base="http://127.0.0.1:$nginx_port/rec"

measure "$work/record_download_tool" "$base/index.xml" "$work/kit"
kit_ms=$run_ms kit_cpu=$run_cpu_s
grep -q "^percent 100 " "$work/measured.out" || fail "kit download incomplete: $(cat "$work/measured.out")"
# The kit keeps page files as "<name>.1".
cmp -s "$work/www/rec/main.flv" "$work/kit/main.flv" || fail "kit main.flv differs"
cmp -s "$work/www/rec/index.xml" "$work/kit/index.xml" || fail "kit index differs"
for i in $(seq 1 1000); do
    cmp -s "$work/www/rec/p$i.png" "$work/kit/p$i.png.1" || fail "kit p$i.png differs"
done

# The same download through the kit's downloader.
measure "$work/vod_downloader_tool" "$base/index.xml" "$work/home"
vod_ms=$run_ms vod_cpu=$run_cpu_s
grep -q "^percent 100 state 3 " "$work/measured.out" || fail "downloader incomplete: $(cat "$work/measured.out")"
vod="$work/home/Documents/QuorvaneVodDownloads/bench"
cmp -s "$work/www/rec/main.flv" "$vod/main.flv" || fail "downloader main.flv differs"
cmp -s "$work/www/rec/index.xml" "$vod/record.xml" || fail "downloader index differs"
for i in $(seq 1 1000); do
    cmp -s "$work/www/rec/p$i.png" "$vod/p$i.png.1" || fail "downloader p$i.png differs"
done

{
    echo "url = \"$base/index.xml\""
    echo "output = \"$work/curl/index.xml\""
    echo "url = \"$base/main.flv\""
    echo "output = \"$work/curl/main.flv\""
    for i in $(seq 1 1000); do
        echo "url = \"$base/p$i.png\""
        echo "output = \"$work/curl/p$i.png\""
    done
} >"$work/curl.cfg"
measure curl -sf --parallel --parallel-max 3 -K "$work/curl.cfg"
ref_ms=$run_ms
diff -rq "$work/www/rec" "$work/curl" >/dev/null || fail "curl copy differs"

printf "%-28s %10s %10s %10s\n" "download $((total / 1000000)) MB" "MB/s" "CPU s" "rate/curl"
awk -v k="$kit_ms" -v r="$ref_ms" -v t="$total" -v c="$kit_cpu" -v c2="$run_cpu_s" 'BEGIN {
    printf "%-28s %10.1f %10s %9.2fx\n", "kit CRemotePlayback", t / 1e6 / (k / 1000), c, r / k
    printf "%-28s %10.1f %10s %10s\n", "curl --parallel-max 3", t / 1e6 / (r / 1000), c2, "1.00x" }'
awk -v v="$vod_ms" -v r="$ref_ms" -v k="$kit_ms" -v t="$total" -v c="$vod_cpu" 'BEGIN {
    printf "%-28s %10.1f %10s %9.2fx  (%.2fx the core-only row)\n", "kit VodDownLoader", t / 1e6 / (v / 1000), c, r / v, k / v }'
# The downloader's floor: the heartbeat pumps the core once per 10 ms and a
# page file needs two pumps (its connection, then its answer), one page at a
# time; the end is seen at the service's next 5 s progress report.
floor_ms=$(awk -v m="$kit_ms" 'BEGIN { f = 1000 * 2 * 10; if (m > f) f = m; printf "%d", (int(f / 5000) + 1) * 5000 }')
echo "downloader floor: 1,000 pages x 2 pumps x 10 ms = 20 s, seen at the next 5 s report: $((floor_ms / 1000)) s"
# Goal: at least half curl's rate, i.e. at most twice its time.
summary "recording download ($((total / 1000000)) MB, 1,000 pages)" "$kit_ms" "$ref_ms" 2
# Goals of the downloader row: at least 0.8x curl's rate and 0.9x the
# core-only row's, so the heartbeat and the store do not throttle downloads.
summary "recording download through VodDownLoader vs curl" "$vod_ms" "$ref_ms" 1.25
summary "recording download through VodDownLoader vs core" "$vod_ms" "$kit_ms" 1.11
# What the downloader adds beyond that floor.
summary "recording download through VodDownLoader vs its floor" "$vod_ms" "$floor_ms" 1.1
