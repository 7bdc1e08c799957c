#!/usr/bin/env bash
# The session's control documents through the RTMP live viewer beside
# xmllint, in one run: 10,000 chat documents (one a line, texts with
# entities and CDATA) and one roster list of 5,000 users are made here; the
# viewer (bench/ems_vocab_tool.cpp) handles every one as "onEms" and
# "onRosterInfolist" deliver them, with a recording sink, and
# `xmllint --noout` parses the same documents (the chats as one file with a
# root around them). Prints both wall times and the documents per second
# (goal: within 2x of xmllint).
# Usage: bash bench/ems_vocab.sh <build-dir> [CHATS]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool ems_vocab_tool

echo "making $count chat documents and a roster of 5000 users..."
/usr/bin/python3 - "$work" "$count" <<'PY'
import random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(22)
words = ["hello", "class", "question", "&amp;", "&lt;b&gt;", "ok", "thanks", "slide", "再见", "好的"]
with open(f"{work}/chats.txt", "w", encoding="utf-8") as chats, \
        open(f"{work}/chats.xml", "w", encoding="utf-8") as joined:
    joined.write("<all>")
    for i in range(count):
        text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 30)))
        doc = (f'<ems type="chat" id="m{i}" sender="user{i % 300}" senderId="{1000 + i % 300}" '
               f'senderid="{i % 300}" utctime="{1700000000000 + i}" senderRole="1" toSubclass="" '
               f'toGroup=""><![CDATA[{text}]]><richtext><![CDATA[<p>{text}</p>]]></richtext></ems>')
        chats.write(doc + "\n")
        joined.write(doc)
    joined.write("</all>\n")
with open(f"{work}/roster.xml", "w", encoding="utf-8") as f:
    f.write("<RosterInfoHistroy>")
    for i in range(5000):
        f.write(f'<roster id="{i + 1}" rostername="name {i}" rosterlocation="x" chatuserid="{i}" '
                f'userRole="{i % 4}" userappinfo="app{i}" groupid="g{i % 10}" groupname="G{i % 10}"/>')
    f.write("</RosterInfoHistroy>\n")
PY

measure "$work/ems_vocab_tool" "$work/chats.txt" "$work/roster.xml"
kit_ms=$run_ms
kit_out=$(cat "$work/measured.out")
measure xmllint --noout "$work/chats.xml" "$work/roster.xml"
ref_ms=$run_ms

echo "kit    : $kit_out (wall ${kit_ms} ms)"
echo "xmllint: wall ${ref_ms} ms"
expect_equal "chats delivered" "$(echo "$kit_out" | sed -n 's/.* chats=\([0-9]*\).*/\1/p')" "$count"
expect_equal "roster users delivered" "$(echo "$kit_out" | sed -n 's/.* users=\([0-9]*\).*/\1/p')" 5000
summary "control documents, $count chats + 5000 roster users" "$kit_ms" "$ref_ms" 2
