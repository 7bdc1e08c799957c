#!/usr/bin/env bash
# HTTP file download beside curl, in one run: nginx on 127.0.0.1 serves a file
# of random bytes (default 1024 MiB); the kit's download object
# (bench/http_download_tool.cpp) fetches it once resuming from a first
# quarter already on disk, then once from nothing into a file and once into
# /dev/null; `curl -o` does the same two. Every copy is compared with the
# source. Prints the wall time of each whole process, its CPU time and page
# faults, and the time against curl's.
# Usage: bash bench/http_download.sh <build-dir> [MiB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-1024}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool http_download_tool

echo "making $mib MiB of random bytes..."
mkdir -p "$work/www" "$work/out"
head -c "$((mib * 1048576))" /dev/urandom >"$work/www/big.bin"

start_nginx
port=$nginx_port
url="http://127.0.0.1:$port/big.bin"

head -c "$((mib * 1048576 / 4))" "$work/www/big.bin" >"$work/out/resumed.bin"
measure "$work/http_download_tool" "$url" "$work/out/resumed.bin"
resumed=$(cat "$work/measured.out")
cmp -s "$work/www/big.bin" "$work/out/resumed.bin" || fail "resumed copy differs"
rm -f "$work/out/resumed.bin"
echo "kit resumed (3/4 fetched): $resumed"

# Both sides as whole processes, to a file and to /dev/null (no disk: the
# receive path alone), with system time and page faults beside the time.
printf "%-44s %10s %10s %9s\n" "case" "kit ms" "curl ms" "kit/curl"
row() { # name kit-output curl-output
    measure "$work/http_download_tool" "$url" "$2"
    local kit_ms=$run_ms kit_cpu=$run_cpu_s kit_sys=$run_sys_s kit_faults=$run_faults
    read -r _ kit_result _ kit_bytes _ <"$work/measured.out"
    [ "$kit_result" = 0 ] || fail "kit download failed: $(cat "$work/measured.out")"
    [ "$2" = /dev/null ] || cmp -s "$work/www/big.bin" "$2" || fail "kit copy differs"
    measure curl -s -o "$3" -w '%{size_download}' "$url"
    expect_equal "bytes downloaded" "$(cat "$work/measured.out")" "$((mib * 1048576))"
    [ "$3" = /dev/null ] || cmp -s "$work/www/big.bin" "$3" || fail "curl copy differs"
    rm -f "$work/out/kit.bin" "$work/out/curl.bin"
    summary "$1" "$kit_ms" "$run_ms" 1.0
    echo "    cpu s (sys s), minor faults: kit $kit_cpu ($kit_sys), $kit_faults; curl $run_cpu_s ($run_sys_s), $run_faults"
}
row "download $mib MiB from nginx to a file" "$work/out/kit.bin" "$work/out/curl.bin"
row "download $mib MiB from nginx to /dev/null" /dev/null /dev/null
