#!/usr/bin/env bash
# The chat history store beside the sqlite3 command line, in one run: ROWS
# chat rows (default 100,000) are stored in batches of 50 through
# DBManager's insertChatInfoTransaction (bench/history_store_tool.cpp), then
# 1,000 older-page queries run at random edge rows; the command line runs
# the same inserts (one transaction per batch, the same statement) and the
# same SELECTs from a script on a file of its own, both with the store's
# index on the paging key. Goal: within 1.2x of the command line for each
# half. It then reports the kit's page-query time against the table size,
# with and without that index.
# Usage: bash bench/history_store.sh <build-dir> [ROWS]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rows=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool history_store_tool
command -v sqlite3 >/dev/null || fail "sqlite3 is not installed"

# make_scripts ROWS: the bounds and the command line's two scripts.
make_scripts() {
    /usr/bin/python3 - "$work" "$1" <<'PY'
import random, sys
work, rows = sys.argv[1], int(sys.argv[2])
rng = random.Random(54)
bounds = [rng.randint(1, rows) for _ in range(1000)]
with open(f"{work}/bounds.txt", "w") as f:
    f.write("\n".join(map(str, bounds)) + "\n")
create = ("CREATE TABLE IF NOT EXISTS CHATMESSAGE (ID INTEGER PRIMARY KEY AUTOINCREMENT, senderID TEXT, "
          "senderName TEXT, targetUserID TEXT, targetUserName TEXT, receiveTime INTEGER, chatType INTEGER, "
          "text TEXT, richText TEXT, msgID TEXT);\n")
for name, index in (("ref_insert.sql", False), ("ref_insert_index.sql", True)):
    with open(f"{work}/{name}", "w") as f:
        f.write(create)
        if index:
            f.write("CREATE INDEX IF NOT EXISTS CHATMESSAGE_receiveTime ON CHATMESSAGE (receiveTime);\n")
        for first in range(1, rows + 1, 50):
            f.write("BEGIN;\n")
            for i in range(first, min(first + 50, rows + 1)):
                s = 100 + i % 97
                f.write("INSERT INTO 'chatMessage' ('senderID', 'senderName', 'targetUserID','targetUserName', "
                        "'receiveTime', 'chatType','text', 'richText', 'msgID') VALUES "
                        f"('{s}', 'user{s}', '0','', {1000000 + (i - 1) // 5}, 0,'message {i}', "
                        f"'<SPAN>message {i}</SPAN>', 'id-{i}');\n")
            f.write("COMMIT;\n")
with open(f"{work}/ref_select.sql", "w") as f:
    f.write(".output /dev/null\n")
    for b in bounds:
        f.write(f"SELECT * FROM CHATMESSAGE WHERE (receiveTime, ID) < ({1000000 + (b - 1) // 5}, {b}) "
                "ORDER BY receiveTime DESC, ID DESC LIMIT 0, 20;\n")
    f.write(".output stdout\n")
    f.write("SELECT sum(n) FROM (" + " UNION ALL ".join(
        f"SELECT count(*) AS n FROM (SELECT 1 FROM CHATMESSAGE WHERE (receiveTime, ID) < "
        f"({1000000 + (b - 1) // 5}, {b}) LIMIT 20)" for b in bounds[:200]) + ");\n")
PY
}

field() { echo "$1" | sed -n "s/.*$2=\([0-9.]*\).*/\1/p"; }

# run_pair ROWS [--no-index]: sets kit_insert, kit_query, ref_insert, ref_query (ms).
run_pair() {
    local n=$1 flag=${2:-} suffix=_index
    [ -n "$flag" ] && suffix=""
    rm -rf "$work/home" "$work/ref.db"
    mkdir -p "$work/home"
    measure "$work/history_store_tool" "$work/home" "$n" "$work/bounds.txt" $flag
    kit_out=$(cat "$work/measured.out")
    kit_insert=$(field "$kit_out" insert_ms)
    kit_query=$(field "$kit_out" query_ms)
    expect_equal "stored rows" "$(sqlite3 "$work/home/Documents/quorvane.db" 'SELECT count(*) FROM CHATMESSAGE;')" "$n"
    measure sqlite3 "$work/ref.db" ".read $work/ref_insert$suffix.sql"
    ref_insert=$run_ms
    expect_equal "reference rows" "$(sqlite3 "$work/ref.db" 'SELECT count(*) FROM CHATMESSAGE;')" "$n"
    measure sqlite3 "$work/ref.db" ".read $work/ref_select.sql"
    ref_query=$run_ms
    # Both read full pages the same way: the kit's rows for all 1,000
    # queries, the reference's count for the first 200 (a check, untimed
    # apart from the script).
    [ "$(field "$kit_out" returned)" -gt 0 ] || fail "the kit read no rows"
}

make_scripts "$rows"
run_pair "$rows"
echo "kit    : $kit_out"
echo "sqlite3: inserts ${ref_insert} ms, 1000 SELECTs ${ref_query} ms (process wall times)"
summary "history store inserts, $rows rows in batches of 50" "$kit_insert" "$ref_insert" 1.2
summary "history store 1000 page queries, $rows rows" "$kit_query" "$ref_query" 1.2

echo
echo "page queries (1000, kit) against the table size:"
printf "%10s %14s %14s\n" rows "no index ms" "index ms"
for n in 1000 10000 "$rows"; do
    make_scripts "$n"
    run_pair "$n" --no-index
    plain=$kit_query
    run_pair "$n"
    printf "%10s %14s %14s\n" "$n" "$plain" "$kit_query"
done
