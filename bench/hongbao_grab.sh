#!/usr/bin/env bash
# Red-envelope grabs beside curl, in one run against the site emulator (php's
# built-in server with testing/site_emulator/router.php): the kit's
# QVHongbaoImpl::grabHongbao (bench/hongbao_grab_tool.cpp) makes COUNT grabs
# one after the other, each answer delivered on the main thread, and curl
# fetches the same COUNT URLs from one config file (`curl -K`, one connection
# kept alive). Prints the wall time of each and the ratio (goal: within 1.5x
# curl's).
# Usage: bash bench/hongbao_grab.sh <build-dir> [COUNT]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-1000}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool hongbao_grab_tool

port=$(free_port)
mkdir -p "$work/site"
php -S "127.0.0.1:$port" -t "$work/site" "$root/testing/site_emulator/router.php" >/dev/null 2>&1 &
php_pid=$!
wait_listen "$port"

for i in $(seq 0 $((count - 1))); do
    printf 'url = "http://127.0.0.1:%s/hongbao/grabHongbao?hongbaoid=h%s&userid=42&username=bench"\noutput = /dev/null\n' \
        "$port" "$i"
done > "$work/curl.cfg"

start=$(now)
kit=$(QV_DATA_HOME="$work" "$work/hongbao_grab_tool" "http://127.0.0.1:$port/hongbao/" "$count")
kit_ms=$(ms_since "$start")
rm -f "$work/site/requests.jsonl"
start=$(now)
curl -s -K "$work/curl.cfg"
curl_ms=$(ms_since "$start")

echo "kit : $kit (wall ${kit_ms} ms)"
echo "curl: $count grabs (wall ${curl_ms} ms)"
# Both sides as whole processes; each must have made every grab, answered.
expect_equal "answered kit grabs" "$(echo "$kit" | sed -n 's/.*(\([0-9]*\) answered.*/\1/p')" "$count"
expect_equal "curl requests at the emulator" "$(wc -l <"$work/site/requests.jsonl")" "$count"
summary "red-envelope grabs, $count" "$kit_ms" "$curl_ms" 1.5
