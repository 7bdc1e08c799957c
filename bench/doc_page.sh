#!/usr/bin/env bash
# The live players' document page cache beside curl, in one run: nginx on
# 127.0.0.1 serves N pages of random bytes (default 200 of 2 MiB); the kit's
# CDocPage (bench/doc_page_tool.cpp, from the benchmark build)
# fetches them all at once into a cache folder, and
# `curl --parallel --parallel-max N` fetches the same addresses to files.
# Every copy is compared with its source. Prints MB/s, CPU seconds and the
# kit's rate over curl's (goal: at least 0.7x).
# Usage: bash bench/doc_page.sh <build-dir> [pages] [MiB per page]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pages=${2:-200}
mib=${3:-2}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool doc_page_tool

echo "making $pages pages of $mib MiB..."
mkdir -p "$work/www/pages" "$work/kit" "$work/curl"
for i in $(seq 0 $((pages - 1))); do
    head -c "$((mib * 1048576))" /dev/urandom >"$work/www/pages/p$i.swf"
done

start_nginx 1024
port=$nginx_port
base="http://127.0.0.1:$port/pages/"

kit=$("$work/doc_page_tool" "$base" "$pages" "$work/kit/" 2>/dev/null)
for i in $(seq 0 $((pages - 1))); do
    cmp -s "$work/www/pages/p$i.swf" "$work/kit/p$i.swf" || { echo "kit copy p$i differs"; exit 1; }
done
rm -rf "$work/kit"

for i in $(seq 0 $((pages - 1))); do
    printf 'url = "%sp%d.swf"\noutput = "%s/curl/p%d.swf"\n' "$base" "$i" "$work" "$i"
done >"$work/curl.cfg"
t0=$(now)
curl -s --parallel --parallel-max "$pages" -K "$work/curl.cfg"
ref_ms=$(ms_since "$t0")
for i in $(seq 0 $((pages - 1))); do
    cmp -s "$work/www/pages/p$i.swf" "$work/curl/p$i.swf" || { echo "curl copy p$i differs"; exit 1; }
done

kit_ms=$(echo "$kit" | awk '{print $8}')
kit_cpu=$(echo "$kit" | awk '{print $10}')
mb=$(awk -v p="$pages" -v m="$mib" 'BEGIN { print p * m * 1.048576 }')
printf "%-34s %10s %10s %10s\n" "fetch $pages pages of $mib MiB" "MB/s" "CPU s" "rate/curl"
awk -v k="$kit_ms" -v r="$ref_ms" -v m="$mb" -v c="$kit_cpu" 'BEGIN {
    printf "%-34s %10.1f %10s %9.2fx\n", "kit CDocPage", m / (k / 1000), c, r / k
    printf "%-34s %10.1f %10s %10s\n", "curl --parallel", m / (r / 1000), "-", "1.00x" }'
# A rate of at least 0.7x curl's is a time of at most 1/0.7 of curl's.
summary "doc pages $pages x $mib MiB from nginx" "$kit_ms" "$ref_ms" 1.43

# The CDN, HLS and WebSocket players' page pipeline: 200 pages of 200 KiB
# (or the given count) queued on its one download list, fetched one after
# another by one request object into a folder, beside curl fetching the same
# addresses into files from one command line, one after another over one
# connection (goal: at least 0.7x curl's pages per second).
list_kib=200
rm -rf "$work/list" "$work/list-curl"
mkdir -p "$work/www/list" "$work/list" "$work/list-curl"
for i in $(seq 0 $((pages - 1))); do
    head -c "$((list_kib * 1024))" /dev/urandom >"$work/www/list/p$i.swf"
done
list_base="http://127.0.0.1:$port/list/"
list_kit=$("$work/doc_page_tool" --list "$list_base" "$pages" "$work/list/" 2>/dev/null)
for i in $(seq 0 $((pages - 1))); do
    cmp -s "$work/www/list/p$i.swf" "$work/list/p$i.swf" || { echo "pipeline copy p$i differs"; exit 1; }
done
for i in $(seq 0 $((pages - 1))); do
    printf 'url = "%sp%d.swf"\noutput = "%s/list-curl/p%d.swf"\n' "$list_base" "$i" "$work" "$i"
done >"$work/list-curl.cfg"
t0=$(now)
curl -s -K "$work/list-curl.cfg"
list_ref_ms=$(ms_since "$t0")
for i in $(seq 0 $((pages - 1))); do
    cmp -s "$work/www/list/p$i.swf" "$work/list-curl/p$i.swf" || { echo "curl copy p$i differs"; exit 1; }
done
list_ms=$(echo "$list_kit" | awk '{print $8}')
printf "%-34s %10s %10s\n" "fetch $pages pages of $list_kib KiB" "pages/s" "rate/curl"
awk -v k="$list_ms" -v r="$list_ref_ms" -v p="$pages" 'BEGIN {
    printf "%-34s %10.1f %9.2fx\n", "kit page pipeline (one list)", p / (k / 1000), r / k
    printf "%-34s %10.1f %10s\n", "curl, one connection", p / (r / 1000), "1.00x" }'
summary "page pipeline $pages x $list_kib KiB, one by one" "$list_ms" "$list_ref_ms" 1.43
