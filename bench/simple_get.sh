#!/usr/bin/env bash
# The recorded-session simple fetch beside curl, in one run: nginx on
# 127.0.0.1 serves a file of random bytes (default 500 MB); the kit's
# CHttpSimpleGet (bench/simple_get_tool.cpp, main task thread pumped in a
# tight loop) fetches it, `curl -s -o` fetches it; both copies are compared
# with the source. Prints MB/s and CPU seconds of each whole process and, from
# a separate run under strace, the driver's file opens.
# Usage: bash bench/simple_get.sh <build-dir> [MB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mb=${2:-500}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool simple_get_tool

echo "making $mb MB of random bytes..."
mkdir -p "$work/www" "$work/out"
head -c "$((mb * 1000000))" /dev/urandom >"$work/www/big.bin"

start_nginx
port=$nginx_port
url="http://127.0.0.1:$port/big.bin"

# Both as whole processes.
measure "$work/simple_get_tool" "$url" "$work/out/kit.bin"
kit_ms=$run_ms kit_cpu=$run_cpu_s
cmp -s "$work/www/big.bin" "$work/out/kit.bin" || fail "kit copy differs"
rm -f "$work/out/kit.bin"

measure curl -sf -o "$work/out/curl.bin" "$url"
ref_ms=$run_ms
cmp -s "$work/www/big.bin" "$work/out/curl.bin" || fail "curl copy differs"
rm -f "$work/out/curl.bin"

opens=n/a
if command -v strace >/dev/null; then
    strace -f -qq -e trace=openat -o "$work/strace.out" "$work/simple_get_tool" "$url" "$work/out/traced.bin" \
        >/dev/null 2>&1 || true
    opens=$(grep -c "out/traced.bin" "$work/strace.out" || true)
    rm -f "$work/out/traced.bin"
fi

printf "%-28s %10s %10s %10s %12s\n" "fetch $mb MB" "MB/s" "CPU s" "rate/curl" "file opens"
awk -v k="$kit_ms" -v r="$ref_ms" -v m="$mb" -v c="$kit_cpu" -v c2="$run_cpu_s" -v o="$opens" 'BEGIN {
    printf "%-28s %10.1f %10s %9.2fx %12s\n", "kit CHttpSimpleGet", m / (k / 1000), c, r / k, o
    printf "%-28s %10.1f %10s %10s %12s\n", "curl -s -o", m / (r / 1000), c2, "1.00x", "1" }'
summary "simple fetch of $mb MB from nginx" "$kit_ms" "$ref_ms"
