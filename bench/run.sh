#!/usr/bin/env bash
# Runs every benchmark binary built under <build-dir>/bench (*_bench) and every
# side-by-side script bench/*.sh, each to its end even when another failed.
# A binary's rows name their own reference in their label ("vs Ref_X", set by
# Versus() of bench/versus.h, with "goal N" where an issue set one); each row is
# compared with that reference alone. A script prints "@@summary" lines (see
# bench/lib/common.sh). At the end: one table of every comparison, the list
# of failed benchmarks with their error, and exit status 1 if any failed.
# Builds nothing. Usage: bash bench/run.sh <build-dir>
set -uo pipefail

build_dir=${1:?usage: bench/run.sh <build-dir>}
bench_dir="$build_dir/bench"
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$bench_dir" ]; then
    echo "no benchmarks under $bench_dir (configure with -DQV_BUILD_BENCH=ON and build first)" >&2
    exit 1
fi

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT
summary="$out_dir/summary.tsv"
failures="$out_dir/failures.txt"
: >"$summary"
: >"$failures"

# failed NAME LOG: notes a failure with the last lines of its output.
failed() {
    echo "=== $1 FAILED" >&2
    { echo "$1:"; tail -5 "$2" | sed 's/^/    /'; } >>"$failures"
}

found=0
for bin in "$bench_dir"/*_bench; do
    [ -x "$bin" ] || continue
    found=1
    name=$(basename "$bin")
    echo "=== $name"
    if ! "$bin" --benchmark_out="$out_dir/$name.json" --benchmark_out_format=json 2>&1 | tee "$out_dir/$name.log"; then
        failed "$name" "$out_dir/$name.log"
        continue
    fi
    echo
    /usr/bin/python3 "$here/lib/versus.py" "$out_dir/$name.json" "$summary" || failed "$name" "$out_dir/$name.log"
    echo
done
# Side-by-side scripts: each times the kit's driver beside an outside command.
for script in "$here"/*.sh; do
    [ "$(basename "$script")" = run.sh ] && continue
    [ -f "$script" ] || continue
    found=1
    name=$(basename "$script")
    echo "=== $name"
    if bash "$script" "$build_dir" 2>&1 | tee "$out_dir/$name.log"; then
        grep '^@@summary' "$out_dir/$name.log" | cut -f2- >>"$summary"
    else
        failed "$name" "$out_dir/$name.log"
    fi
    echo
done
if [ "$found" = 0 ]; then
    echo "no benchmarks under $bench_dir" >&2
    exit 1
fi

echo "=== summary (ratio: the kit's time over its reference's; goal: the largest ratio wanted)"
/usr/bin/python3 - "$summary" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
head = ("benchmark", "kit", "reference", "ratio", "goal", "met")
widths = [max([len(head[i])] + [len(r[i]) for r in rows if len(r) > i]) for i in range(len(head))]
for r in [head] + rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
PY
if [ -s "$failures" ]; then
    echo
    echo "=== failed benchmarks"
    cat "$failures"
    exit 1
fi
