#!/usr/bin/env bash
# Vote notices beside xmllint, in one run: N vote notices (a module with a
# published card of 5 to 20 questions, 2 to 6 options each) are made here;
# the kit's VoteXMLParseOperation (bench/notice_vote_tool.cpp)
# from the sources) parses them all on its operation queue, and
# `xmllint --stream --noout` reads the same files. Prints the wall time and
# the notices per second of each, and the ratio (goal: at least xmllint's
# rate).
# The kit's side includes its process start. The driver links only what it
# calls: the notice parsers (compiled outside kit_live's unity batches) and
# the operation queue's three files (bench/CMakeLists.txt), with expat and the
# C++ runtime, 7 shared libraries in all (40 with libos_base, whose curl and
# TLS graph nothing here calls; 141 while the queue came with libos's media
# part, libavcodec alone bringing 96). It queues each notice as it reads it
# and keeps at most 64 unparsed, as notices come to a live session one by one.
# Usage: bash bench/notice_vote.sh <build-dir> [COUNT]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool notice_vote_tool

echo "making $count vote notices..."
/usr/bin/python3 - "$work" "$count" <<'PY'
import random, sys
from xml.sax.saxutils import escape
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for n in range(count):
    parts = [f'<?xml version="1.0" encoding="UTF-8"?>\n<module siteid="55" confid="c{n}" userid="u{n}" live="1" ver="2">',
             f'<command id="v{n}" type="publish_card" skip="false" total="{rng.randint(0, 500)}">',
             f'<subject>Quiz {n} &amp; more</subject>']
    for q in range(rng.randint(5, 20)):
        kind = rng.choice(["single", "multi", "essay"])
        parts.append(f'<question id="q{q}" type="{kind}" total="{rng.randint(0, 99)}" score="{rng.randint(0, 10)}">')
        parts.append(f'<subject>  {escape("Question text " * rng.randint(1, 6))} </subject>')
        for o in range(rng.randint(2, 6)):
            parts.append(f'<item id="o{o}" correct="{"true" if o == 0 else "false"}" total="{rng.randint(0, 50)}">Option {o}</item>')
        parts.append('</question>')
    parts.append('</command></module>\n')
    with open(f"{work}/vote{n:05d}.xml", "w", encoding="utf-8") as f:
        f.write("\n".join(parts))
PY

start=$(now)
kit=$("$work/notice_vote_tool" "$work"/vote*.xml)
kit_ms=$(ms_since "$start")
start=$(now)
xmllint --stream --noout "$work"/vote*.xml
lint_ms=$(ms_since "$start")

echo "kit    : $kit (wall ${kit_ms} ms)"
echo "xmllint: $count notices (wall ${lint_ms} ms)"
# Both sides as whole processes; every notice must have been parsed.
expect_equal "notices parsed" "$(echo "$kit" | awk '{print $1}')" "$count"
summary "vote notices, $count files" "$kit_ms" "$lint_ms" 1
