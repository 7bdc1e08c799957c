#!/usr/bin/env bash
# Room-number lookups beside curl, in one run against the site emulator
# (php's built-in server with testing/site_emulator/router.php): the kit's
# QVWebAccess::accessInfoByNumber (bench/web_access_lookup_tool.cpp) makes COUNT lookups one after the other on its
# main run loop, and curl posts the same COUNT forms from one config file
# (`curl -K`, one connection kept alive). Prints the wall time of each and
# the ratio (goal: within 1.5x curl's).
# Usage: bash bench/web_access_lookup.sh <build-dir> [COUNT]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-1000}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool web_access_lookup_tool

port=$(free_port)
mkdir -p "$work/site"
php -S "127.0.0.1:$port" -t "$work/site" "$root/testing/site_emulator/router.php" >/dev/null 2>&1 &
php_pid=$!
wait_listen "$port"

for i in $(seq 0 $((count - 1))); do
    printf 'url = "http://127.0.0.1:%s/webcast/site/accessInfo?"\ndata = "number=%s&domain=127.0.0.1"\noutput = /dev/null\n' \
        "$port" $((100000 + i))
done > "$work/curl.cfg"

start=$(now)
kit=$(QV_DATA_HOME="$work" "$work/web_access_lookup_tool" "127.0.0.1:$port" "$count")
kit_ms=$(ms_since "$start")
rm -f "$work/site/requests.jsonl"
start=$(now)
curl -s -K "$work/curl.cfg"
curl_ms=$(ms_since "$start")

echo "kit : $kit (wall ${kit_ms} ms)"
echo "curl: $count lookups (wall ${curl_ms} ms)"
# Both sides as whole processes; each must have made every lookup, answered.
expect_equal "answered kit lookups" "$(echo "$kit" | sed -n 's/.*(\([0-9]*\) answered.*/\1/p')" "$count"
expect_equal "curl requests at the emulator" "$(wc -l <"$work/site/requests.jsonl")" "$count"
summary "room-number lookups, $count" "$kit_ms" "$curl_ms" 1.5
