#!/usr/bin/env bash
# Diagnosis archive upload beside curl, in one run: the site emulator
# (testing/site_emulator, php's built-in server on 127.0.0.1) takes a file of
# random bytes (default 200 MiB) on its upload route, once from QVFileUpload
# (bench/diagnosis_upload_tool.cpp) and once from `curl -F file1=@…`; each
# stored copy is compared with the source. Prints the wall time of each whole
# process and the time against curl's (goal: at most 1.3x).
# Usage: bash bench/diagnosis_upload.sh <build-dir> [MiB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-200}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool diagnosis_upload_tool

echo "making $mib MiB of random bytes..."
mkdir -p "$work/data/tmp" "$work/src"
head -c "$((mib * 1048576))" /dev/urandom >"$work/src/archive.zip"

port=$(free_port)
php -d upload_max_filesize=0 -d post_max_size=0 -d upload_tmp_dir="$work/data/tmp" -d memory_limit=-1 \
    -S "127.0.0.1:$port" -t "$work/data" "$root/testing/site_emulator/router.php" >"$work/php.log" 2>&1 &
php_pid=$!
wait_listen "$port"
url="http://127.0.0.1:$port/traupload"

# Both as whole processes.
measure "$work/diagnosis_upload_tool" "$url" "$work/src/archive.zip"
kit_ms=$run_ms
grep -q '^ok 1' "$work/measured.out" || fail "kit upload failed: $(cat "$work/measured.out")"
cmp -s "$work/src/archive.zip" "$work/data/files/archive.zip" || fail "kit upload differs"
rm -f "$work/data/files/archive.zip"

measure curl -sf -o /dev/null -F "file1=@$work/src/archive.zip" "$url"
ref=$run_ms
cmp -s "$work/src/archive.zip" "$work/data/files/archive.zip" || fail "curl upload differs"

printf "%-44s %10s %10s %9s\n" "case" "kit ms" "curl ms" "kit/curl"
summary "upload $mib MiB to the emulator" "$kit_ms" "$ref" 1.3
