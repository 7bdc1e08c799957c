#!/usr/bin/env bash
# The session's control documents through the RTMP live viewer beside
# xmllint, in one run: 10,000 chat documents (one a line, texts with
# entities and CDATA) and one roster list of 5,000 users are made here; the
# viewer (bench/ems_vocab_tool.cpp) handles every one as "onEms" and
# "onRosterInfolist" deliver them, with a recording sink, and
# `xmllint --noout` parses the same documents (the chats as one file with a
# root around them). Prints both wall times and the documents per second
# (goal: within 2x of xmllint). Two more rows run the module form of the
# command channels through the CDN and the HLS live viewers (below).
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

# The module form as the CDN player's command channel carries it: $count
# metadata messages, each with five chat elements and one roster list of
# eight users, through the player's HandleMetaData with a recording sink,
# beside jq over the same JSON and `xmllint --noout` over the same XML
# contents (one file, a root around them), both timed in this run (goal:
# within 2x of their time together).
echo "making $count metadata messages..."
/usr/bin/python3 - "$work" "$count" <<'PY'
import json, random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(57)
words = ["hello", "class", "question", "&amp;", "ok", "thanks", "slide", "再见", "好的"]
with open(f"{work}/meta.jsonl", "w", encoding="utf-8") as meta, \
        open(f"{work}/contents.xml", "w", encoding="utf-8") as joined:
    joined.write("<all>")
    for i in range(count):
        data = []
        for j in range(5):
            text = " ".join(rng.choice(words) for _ in range(rng.randint(3, 20)))
            data.append(f'<module name="ems"><ems type="chat" id="m{i}_{j}" sender="user{j}" senderid="{j}" '
                        f'utctime="{1700000000 + i}" group="0"><![CDATA[{text}]]>'
                        f'<richtext><![CDATA[<p>{text}</p>]]></richtext></ems></module>')
        roster = "".join(f'<roster id="{i * 8 + k}" rostername="name {k}" notifytype="0" userRole="1"/>'
                         for k in range(8))
        data.append(f'<module name="ems"><ems type="onRosterInfolist"><RosterInfoNotify>{roster}'
                    f'</RosterInfoNotify></ems></module>')
        meta.write(json.dumps({"timestamp": i * 40, "lasttimestamp": i * 40,
                               "data": [{"type": "module", "content": c} for c in data]},
                              ensure_ascii=False) + "\n")
        joined.write("".join(data))
    joined.write("</all>\n")
PY
mkdir -p "$work/cdn-cache"
measure "$work/ems_vocab_tool" --cdn "$work/meta.jsonl" "$work/cdn-cache"
cdn_ms=$run_ms
cdn_out=$(cat "$work/measured.out")
measure jq -c '.data[].content' "$work/meta.jsonl"
jq_ms=$run_ms
measure xmllint --noout "$work/contents.xml"
lint_ms=$run_ms
ref_ms=$(awk -v a="$jq_ms" -v b="$lint_ms" 'BEGIN { printf "%.1f", a + b }')
echo "CDN player   : $cdn_out (wall ${cdn_ms} ms)"
echo "jq + xmllint : wall ${jq_ms} + ${lint_ms} ms"
expect_equal "module-form chats delivered" "$(echo "$cdn_out" | sed -n 's/.* chats=\([0-9]*\).*/\1/p')" "$((count * 5))"
expect_equal "module-form roster users delivered" "$(echo "$cdn_out" | sed -n 's/.* users=\([0-9]*\).*/\1/p')" \
    "$((count * 8))"
summary "module form via CDN player, $count messages" "$cdn_ms" "$ref_ms" 2

# The same messages as replies of the HLS player's channel, "metadata(...)",
# through its channel handling (framing, JSON reader, TinyXML, the module
# dispatch with its settings, the sink under its sink lock), beside the same
# jq and xmllint runs (goal: within 2x of their time together).
sed 's/^/metadata(/; s/$/)/' "$work/meta.jsonl" >"$work/replies.txt"
measure "$work/ems_vocab_tool" --hls "$work/replies.txt"
hls_ms=$run_ms
hls_out=$(cat "$work/measured.out")
echo "HLS player   : $hls_out (wall ${hls_ms} ms)"
expect_equal "HLS module-form chats delivered" "$(echo "$hls_out" | sed -n 's/.* chats=\([0-9]*\).*/\1/p')" \
    "$((count * 5))"
expect_equal "HLS module-form roster users delivered" "$(echo "$hls_out" | sed -n 's/.* users=\([0-9]*\).*/\1/p')" \
    "$((count * 8))"
summary "module form via HLS player, $count messages" "$hls_ms" "$ref_ms" 2
