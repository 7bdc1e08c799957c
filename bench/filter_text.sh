#!/usr/bin/env bash
# FilterText beside grep, in one run: a 10,000-word list (ASCII and CJK words)
# and 100,000 chat lines of 200 characters are made here; the kit's word
# filter (bench/filter_text_tool.cpp) masks
# every line on one thread and on four, and `grep -F -c -f words lines`
# counts the matching lines of the same lines with their separators taken
# out (see below). Prints the wall time of each,
# the lines per second and the 99th-percentile time of one call, and the
# ratio to grep on one thread (goal: within 2x). Both are timed as whole
# processes: the kit's side also starts its 9 shared libraries (the filter's
# files are compiled outside core_live's unity batches, so the players and
# the codec libraries, 106 libraries in all, stay out) and builds its list.
# Usage: bash bench/filter_text.sh <build-dir> [LINES]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool filter_text_tool

echo "making 10000 words and $count lines..."
/usr/bin/python3 - "$work" "$count" <<'PY'
import random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(19)
letters = "abcdefghijklmnopqrstuvwxyz"
cjk = [chr(c) for c in range(0x4E00, 0x4E00 + 2000)]
words = set()
while len(words) < 10000:
    if len(words) % 2:
        words.add("".join(rng.choice(letters) for _ in range(rng.randint(4, 9))))
    else:
        words.add("".join(rng.choice(cjk) for _ in range(rng.randint(2, 4))))
words = sorted(words)
with open(f"{work}/words.txt", "w", encoding="utf-8") as f:
    f.write("\n".join(words) + "\n")
with open(f"{work}/lines.txt", "w", encoding="utf-8") as f:
    for _ in range(count):
        parts, size = [], 0
        while size < 200:
            r = rng.random()
            piece = rng.choice(words) if r < 0.02 else (
                "".join(rng.choice(cjk) for _ in range(rng.randint(1, 4))) if r < 0.3 else
                "".join(rng.choice(letters) for _ in range(rng.randint(1, 8))))
            parts.append(piece)
            size += len(piece) + 1
        f.write(" ".join(parts)[:200] + "\n")
PY

# The filter lets separators stand inside a listed word ("b a d" is "bad");
# grep does not, so it reads a copy of the lines with the separators (only
# spaces in these lines) taken out, made before the timing. Every word and
# line is in lower case, so grep needs no -i (which slows it 80x in a UTF-8
# locale and would make it no reference).
tr -d ' ' <"$work/lines.txt" >"$work/joined.txt"

kit() { "$work/filter_text_tool" "$work/words.txt" "$work/lines.txt" "$1"; }
start=$(now)
one=$(kit 1)
kit_ms=$(ms_since "$start")
four=$(kit 4)
start=$(now)
matched=$(LC_ALL=C.UTF-8 grep -F -c -f "$work/words.txt" "$work/joined.txt" || true)
grep_ms=$(ms_since "$start")

echo "kit, 1 thread : $one (wall ${kit_ms} ms)"
echo "kit, 4 threads: $four"
echo "grep -F -c    : $matched lines (wall ${grep_ms} ms)"
# Both sides as whole processes; both must have found the same lines.
expect_equal "lines with a listed word" "$(echo "$one" | sed -n 's/.*changed=\([0-9]*\).*/\1/p')" "$matched"
summary "word filter, $count lines, one thread" "$kit_ms" "$grep_ms" 2
