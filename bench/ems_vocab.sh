#!/usr/bin/env bash
# The session's control documents through the RTMP live viewer beside
# xmllint, in one run: 10,000 chat documents (one a line, texts with
# entities and CDATA) and one roster list of 5,000 users are made here; the
# viewer (bench/ems_vocab_tool.cpp) handles every one as "onEms" and
# "onRosterInfolist" deliver them, with a recording sink, and
# `xmllint --noout` parses the same documents (the chats as one file with a
# root around them). Prints both wall times and the documents per second
# (goal: within 2x of xmllint). A second row runs the module form of the
# command channels through the HLS live viewer (below).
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

# ---- the module form through the HLS live viewer ----
# 10,000 "metadata({...})" replies, each with five chat items and one roster
# list of ten users, through the HLS player's channel handling (framing,
# JSON reader, TinyXML, the module dispatch with its settings, a recording
# sink under the sink lock), beside `jq` reading the same JSON and
# `xmllint --noout` the same XML contents, timed in the same run. Goal:
# within 2x of their combined time.
echo "making $count metadata replies..."
/usr/bin/python3 - "$work" "$count" <<'PY'
import json, random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(64)
words = ["hello", "class", "question", "&amp;", "&lt;b&gt;", "ok", "thanks", "slide", "再见", "好的"]
with open(f"{work}/replies.txt", "w", encoding="utf-8") as replies, \
        open(f"{work}/replies.json", "w", encoding="utf-8") as plain:
    for i in range(count):
        items = []
        for k in range(5):
            text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 30)))
            items.append({"type": "module", "content":
                          f'<module name="ems"><ems type="chat" id="m{i}_{k}" sender="user{k}" '
                          f'senderId="{1000 + k}" senderid="{k}" utctime="{1700000000000 + i}" senderRole="1" '
                          f'group="{k % 2}" toSubClass="" toGroup="">{text}<richtext><![CDATA[<p>{text}</p>]]>'
                          f'</richtext></ems></module>'})
        roster = "".join(f'<roster id="{i * 10 + u + 1}" rostername="name {u}" chatuserid="{u}" userRole="{u % 4}" '
                         f'userappinfo="app{u}" notifytype="0"/>' for u in range(10))
        items.append({"type": "module", "content":
                      f'<module name="ems"><ems type="onRosterInfolist"><RosterInfoNotify>{roster}'
                      f'</RosterInfoNotify></ems></module>'})
        body = json.dumps({"timestamp": i, "data": items}, ensure_ascii=False)
        replies.write("metadata(" + body + ")\n")
        plain.write(body + "\n")
PY

measure "$work/ems_vocab_tool" --hls "$work/replies.txt"
hls_ms=$run_ms
hls_out=$(cat "$work/measured.out")
measure jq -r '.data[].content' "$work/replies.json"
jq_ms=$run_ms
{ echo "<all>"; cat "$work/measured.out"; echo "</all>"; } >"$work/contents.xml"
measure xmllint --noout "$work/contents.xml"
ref_ms=$(awk -v a="$jq_ms" -v b="$run_ms" 'BEGIN { printf "%.1f", a + b }')

echo "kit HLS : $hls_out (wall ${hls_ms} ms)"
echo "jq + xmllint: wall ${jq_ms} + ${run_ms} ms"
expect_equal "chats delivered" "$(echo "$hls_out" | sed -n 's/.* chats=\([0-9]*\).*/\1/p')" "$((count * 5))"
expect_equal "roster users delivered" "$(echo "$hls_out" | sed -n 's/.* users=\([0-9]*\).*/\1/p')" "$((count * 10))"
summary "module form (HLS), $count metadata replies" "$hls_ms" "$ref_ms" 2

