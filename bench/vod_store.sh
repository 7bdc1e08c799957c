#!/usr/bin/env bash
# The download record store's progress updates beside the sqlite3 tool, in
# one run: a store with one recording is made by the kit, copied, and then
# COUNT progress updates go through updataVodDownLoadSize (one statement
# each, bench/vod_store_tool.cpp) on one copy and the same UPDATE statements,
# read by the sqlite3 tool from a file, on the other. Prints both wall times
# and the ratio to sqlite3 (goal: within 1.5x).
# Usage: bash bench/vod_store.sh <build-dir> [COUNT]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool vod_store_tool

mkdir -p "$work/kit" "$work/tool"
sqlite3 "$work/kit/vod.sqlite" "CREATE TABLE IF NOT EXISTS VODTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT,downloadid TEXT,donwloadurl TEXT, state INTEGER ,vodname TEXT,downloadpath TEXT, filesize TEXT,downsize TEXT,llSiteID TEXT , llUserID TEXT,strUserName TEXT,strAlbAddress TEXT,sertype INTEGER,domain TEXT,downFlag INTEGER,starttime TEXT,endtime TEXT, sc INTEGER, hostid INTEGER, cdnlist TEXT); INSERT INTO VODTABLE (downloadid, state, downsize) VALUES ('rec1', 1, '0');"
cp "$work/kit/vod.sqlite" "$work/tool/vod.sqlite"
/usr/bin/python3 - "$work/updates.sql" "$count" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    for i in range(count):
        f.write(f"UPDATE VODTABLE set downSize='{i % 100}' where downloadid='rec1';\n")
PY

start=$(now)
out=$("$work/vod_store_tool" "$work/kit" rec1 "$count")
kit_ms=$(ms_since "$start")
start=$(now)
sqlite3 "$work/tool/vod.sqlite" <"$work/updates.sql"
tool_ms=$(ms_since "$start")

echo "kit    : $out (wall ${kit_ms} ms)"
echo "sqlite3: $count updates (wall ${tool_ms} ms)"
expect_equal "final progress" "$(sqlite3 "$work/kit/vod.sqlite" "SELECT downsize FROM VODTABLE")" \
    "$(sqlite3 "$work/tool/vod.sqlite" "SELECT downsize FROM VODTABLE")"
summary "record store, $count progress updates" "$kit_ms" "$tool_ms" 1.5
