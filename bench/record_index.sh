#!/usr/bin/env bash
# Recording index reading beside xmllint, in one run: a generated index of
# about 10 MB (500 pages, 50,000 chat and 20,000 annotation commands) is parsed
# and a 6 MB annotation side file merged by the kit's index reader
# (bench/record_index_tool.cpp), its whole process timed beside
# `xmllint --noout --stream` over the same two files; then the same at twice
# the size, to show the reading stays linear. Prints the driver's parse and
# merge times, the wall times of both whole processes, their ratio, and the
# driver's peak memory.
# Usage: bash bench/record_index.sh <build-dir>
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool record_index_tool

printf "%-8s %8s %10s %10s %12s %10s %9s %10s\n" "scale" "MB" "parse ms" "merge ms" "kit proc ms" "xmllint ms" "kit/ref" "peak MiB"
for scale in 1 2; do
    dir="$work/s$scale"
    mkdir -p "$dir"
    /usr/bin/python3 "$root/bench/record_index_gen.py" "$dir" "$scale"
    mb=$(du -cm "$dir/index.xml" "$dir/anno.xml" | tail -1 | cut -f1)
    # The index must be one xmllint accepts, or the comparison means nothing.
    xmllint --noout --stream "$dir/index.xml"
    # The side file is a run of elements without a root: xmllint reads it wrapped.
    { echo "<annos>"; cat "$dir/anno.xml"; echo "</annos>"; } >"$dir/anno_wrapped.xml"
    # Both as whole processes.
    measure "$work/record_index_tool" "$dir/index.xml" "$dir/anno.xml"
    kit=$run_ms
    out=$(cat "$work/measured.out")
    [ "$(echo "$out" | awk '{print $2}')" = 0 ] || fail "kit index reading failed: $out"
    [ "$(echo "$out" | awk '{print $8}')" -gt 0 ] || fail "kit read no items: $out"
    parse=$(echo "$out" | awk '{print $4}')
    merge=$(echo "$out" | awk '{print $6}')
    peak=$(echo "$out" | awk '{printf "%.1f", $10 / 1024}')
    t0=$(now)
    xmllint --noout --stream "$dir/index.xml"
    xmllint --noout --stream "$dir/anno_wrapped.xml"
    ref=$(ms_since "$t0")
    awk -v s="$scale" -v m="$mb" -v p="$parse" -v g="$merge" -v r="$ref" -v k="$peak" -v w="$kit" \
        'BEGIN { printf "%-8s %8s %10.1f %10.1f %12.1f %10.1f %9.2f %10s\n", s, m, p, g, w, r, w / r, k }'
    summary "record index x$scale ($mb MB)" "$kit" "$ref" >>"$work/summary"
done
cat "$work/summary"
