#!/usr/bin/env bash
# Chat emotion text beside Python's re, in one run: 10,000 chat messages with
# emotion tags (and their typed forms with bracketed words) are made here;
# the kit (bench/chat_emotion_tool.cpp) turns each message into attributed
# text and each typed form into HTML, and a python3 script does the same
# entity replacements and regular-expression passes with `re`. Prints the
# messages per second of each conversion loop and the ratio of the loop
# times (goal: at least 3x the script's message rate). A second row sends
# the same messages as the core's group-chat events through the live event
# sink (bench/chat_sink_tool.cpp: filters, entity decoding, the record and
# one main-queue hop each, to a counting delegate), beside the same script
# (goal: at least 3x its message rate too).
# Usage: bash bench/chat_emotion.sh <build-dir> [MESSAGES]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool chat_emotion_tool
build_tool chat_sink_tool

/usr/bin/python3 - "$work" "$count" <<'PY'
import random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(23)
words = ["你好", "再见", "高兴", "伤心", "愤怒", "无聊", "流汗", "疑问", "鄙视", "鲜花", "凋谢", "礼物",
         "太快了", "太慢了", "赞同", "反对", "鼓掌", "值得思考"]
cjk = [chr(c) for c in range(0x4E00, 0x4E00 + 500)]
with open(f"{work}/messages.txt", "w", encoding="utf-8") as m, open(f"{work}/typed.txt", "w", encoding="utf-8") as t:
    for _ in range(count):
        html, typed = [], []
        for _ in range(rng.randint(3, 8)):
            r = rng.random()
            if r < 0.3:
                i = rng.randrange(len(words))
                html.append(f'<IMG src="e{i}" custom="false">')
                typed.append(f"【{words[i]}】")
            else:
                s = "".join(rng.choice(cjk) for _ in range(rng.randint(2, 6))) + " ok"
                html.append(s.replace(" ", "&nbsp;"))
                typed.append(s)
        m.write('<SPAN style="color:#333">' + "".join(html) + "</SPAN>\n")
        t.write("".join(typed) + "\n")
PY

cat > "$work/ref.py" <<'PY'
import re, sys
words = ["你好", "再见", "高兴", "伤心", "愤怒", "无聊", "流汗", "疑问", "鄙视", "鲜花", "凋谢", "礼物",
         "太快了", "太慢了", "赞同", "反对", "鼓掌", "值得思考"]
text2key = {f"【{w}】": f"e{i}" for i, w in enumerate(words)}
key2file = {f"e{i}": w for i, w in enumerate(words)}
span = re.compile(r"<SPAN[^>]*>([\s\S]*?)</SPAN>", re.I)
img = re.compile(r'<IMG.+?src="(.*?)".*?>', re.I | re.S)
word = re.compile("【[a-zA-Z0-9\u4e00-\u9fa5]+】", re.I)
unescape = [("&amp;", "&"), ("&nbsp;", " "), ("&#47;", "/"), ("&#92;", "\\"), ("&#39;", "'"), ("&quot;", '"'),
            ("<br>", "\r\n"), ("<BR>", "\r\n"), ("&gt;", ">"), ("&lt;", "<")]
escape = [("&", "&amp;"), (" ", "&nbsp;"), ("/", "&#47;"), ("\\", "&#92;"), ("'", "&#39;"), ('"', "&quot;"),
          (">", "&gt;"), ("<", "&lt;"), ("\r\n", "<br>"), ("\r", "<br>"), ("\n", "<br>")]
feedback = ["【太快了】", "【太慢了】", "【赞同】", "【反对】", "【鼓掌】", "【值得思考】"]
import time
images = tags = 0
messages = open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]
typed = open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]
start = time.monotonic()
for html, t in zip(messages, typed):
    for a, b in unescape:
        html = html.replace(a, b)
    spans = list(span.finditer(html))
    if spans:
        html = spans[-1].group(1)
        for f in feedback:
            html = html.replace(f, "")
    parts = []
    for m in reversed(list(img.finditer(html))):
        if m.group(1) in key2file:
            html = html[:m.start()] + "\ufffc" + html[m.end():]
            images += 1
    for a, b in escape:
        t = t.replace(a, b)
    for m in reversed(list(word.finditer(t))):
        key = text2key.get(m.group(0))
        if key is not None:
            t = t[:m.start()] + f'<IMG src="{key}" custom="false">' + t[m.end():]
            tags += 1
seconds = time.monotonic() - start
print(f"messages={len(messages)} seconds={seconds:.3f} messages_per_s={len(messages) / seconds:.0f} images={images} tags={tags}")
PY

measure "$work/chat_emotion_tool" "$work/messages.txt" "$work/typed.txt"
kit_ms=$run_ms
kit_out=$(cat "$work/measured.out")
measure /usr/bin/python3 "$work/ref.py" "$work/messages.txt" "$work/typed.txt"
ref_ms=$run_ms
ref_out=$(cat "$work/measured.out")
echo "kit   : $kit_out (wall ${kit_ms} ms)"
echo "python: $ref_out (wall ${ref_ms} ms)"
field() { echo "$1" | sed -n "s/.*$2=\([0-9]*\).*/\1/p"; }
expect_equal "emotion images" "$(field "$kit_out" images)" "$(field "$ref_out" images)"
expect_equal "typed emotion tags" "$(field "$kit_out" tags)" "$(field "$ref_out" tags)"
# The message rates compare the conversion loops (not the start-up of each
# process); at least 3x the script's rate is at most 1/3 of its loop time.
loop_ms() { echo "$1" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' | awk '{printf "%.1f", $1 * 1000}'; }
summary "chat emotion text, $count messages" "$(loop_ms "$kit_out")" "$(loop_ms "$ref_out")" 0.33

measure "$work/chat_sink_tool" "$work/messages.txt"
sink_out=$(cat "$work/measured.out")
echo "sink  : $sink_out (wall ${run_ms} ms)"
expect_equal "chat messages through the sink" "$(field "$sink_out" delivered)" "$count"
summary "chat through the live sink, $count messages" "$(loop_ms "$sink_out")" "$(loop_ms "$ref_out")" 0.33
