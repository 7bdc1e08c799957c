#!/usr/bin/env bash
# Diagnosis archive upload beside curl, in one run: the site emulator
# (testing/site_emulator, php's built-in server on 127.0.0.1) takes a file of
# random bytes (default 200 MiB) on its upload route, once from QVFileUpload
# (bench/diagnosis_upload_tool.cpp, built here with -O2) and once from
# `curl -F file1=@…`; each stored copy is compared with the source. Prints
# the wall time of each and the time against curl's (goal: at most 1.3x).
# Usage: bash bench/diagnosis_upload.sh [build-dir-ignored] [MiB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-200}
work=$(mktemp -d)
php_pid=
cleanup() {
    [ -n "$php_pid" ] && kill "$php_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. "$root/bench/lib/common.sh"

build_tool diagnosis_upload_tool "os/*.cpp kit/common/*.cpp" "-lcurl -lminizip -lz -lpcre2-8 -lmbedcrypto -ldl"

echo "making $mib MiB of random bytes..."
mkdir -p "$work/data/tmp" "$work/src"
head -c "$((mib * 1048576))" /dev/urandom >"$work/src/archive.zip"

port=$(free_port)
php -d upload_max_filesize=0 -d post_max_size=0 -d upload_tmp_dir="$work/data/tmp" -d memory_limit=-1 \
    -S "127.0.0.1:$port" -t "$work/data" "$root/testing/site_emulator/router.php" >"$work/php.log" 2>&1 &
php_pid=$!
wait_listen "$port"
url="http://127.0.0.1:$port/traupload"

kit=$("$work/diagnosis_upload_tool" "$url" "$work/src/archive.zip" 2>/dev/null)
cmp -s "$work/src/archive.zip" "$work/data/files/archive.zip" || { echo "kit upload differs"; exit 1; }
rm -f "$work/data/files/archive.zip"

t0=$(now)
curl -s -o /dev/null -F "file1=@$work/src/archive.zip" "$url"
ref=$(ms_since "$t0")
cmp -s "$work/src/archive.zip" "$work/data/files/archive.zip" || { echo "curl upload differs"; exit 1; }

kit_ms=$(echo "$kit" | awk '{print $4}')
printf "%-40s %10s %10s %9s\n" "case" "kit ms" "curl ms" "kit/curl"
awk -v k="$kit_ms" -v r="$ref" -v m="$mib" \
    'BEGIN { printf "%-40s %10.1f %10.1f %8.2fx (goal <= 1.3x)\n", "upload " m " MiB to the emulator", k, r, k / r }'
