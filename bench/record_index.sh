#!/usr/bin/env bash
# Recording index reading beside xmllint, in one run: a generated index of
# about 10 MB (500 pages, 50,000 chat and 20,000 annotation commands) is parsed
# and a 6 MB annotation side file merged by the kit's index reader
# (bench/record_index_tool.cpp, built here with -O2 from the sources), timed
# beside `xmllint --noout --stream` over the same two files; then the same at
# twice the size, to show the reading stays linear. Prints wall times, the
# ratio to xmllint, and the driver's peak memory.
# Usage: bash bench/record_index.sh [build-dir-ignored]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool record_index_tool "core/base/*.cpp core/record/*.cpp" "-lmbedcrypto"

printf "%-8s %8s %10s %10s %12s %10s %9s %10s\n" "scale" "MB" "parse ms" "merge ms" "kit total ms" "xmllint ms" "kit/ref" "peak MiB"
for scale in 1 2; do
    dir="$work/s$scale"
    mkdir -p "$dir"
    /usr/bin/python3 "$root/bench/record_index_gen.py" "$dir" "$scale"
    mb=$(du -cm "$dir/index.xml" "$dir/anno.xml" | tail -1 | cut -f1)
    # The index must be one xmllint accepts, or the comparison means nothing.
    xmllint --noout --stream "$dir/index.xml"
    # The side file is a run of elements without a root: xmllint reads it wrapped.
    { echo "<annos>"; cat "$dir/anno.xml"; echo "</annos>"; } >"$dir/anno_wrapped.xml"
    out=$("$work/record_index_tool" "$dir/index.xml" "$dir/anno.xml" 2>/dev/null)
    parse=$(echo "$out" | awk '{print $4}')
    merge=$(echo "$out" | awk '{print $6}')
    peak=$(echo "$out" | awk '{printf "%.1f", $10 / 1024}')
    t0=$(now)
    xmllint --noout --stream "$dir/index.xml"
    xmllint --noout --stream "$dir/anno_wrapped.xml"
    ref=$(ms_since "$t0")
    awk -v s="$scale" -v m="$mb" -v p="$parse" -v g="$merge" -v r="$ref" -v k="$peak" \
        'BEGIN { printf "%-8s %8s %10.1f %10.1f %12.1f %10.1f %9.2f %10s\n", s, m, p, g, p + g, r, (p + g) / r, k }'
done
