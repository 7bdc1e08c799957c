#!/usr/bin/env bash
# Runs every benchmark binary already built under <build-dir>/bench and prints
# its results, then each benchmark's throughput against the reference of the
# same binary (the benchmark named "Ref_..." that comes first), then every
# side-by-side script bench/*.sh with the build dir. Builds nothing.
# Usage: bash bench/run.sh build/release
set -euo pipefail

build_dir=${1:?usage: bench/run.sh <build-dir>}
bench_dir="$build_dir/bench"
if [ ! -d "$bench_dir" ]; then
    echo "no benchmarks under $bench_dir (configure with -DQV_BUILD_BENCH=ON and build first)" >&2
    exit 1
fi

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

found=0
for bin in "$bench_dir"/*_bench; do
    [ -x "$bin" ] || continue
    found=1
    name=$(basename "$bin")
    echo "=== $name"
    "$bin" --benchmark_out="$out_dir/$name.json" --benchmark_out_format=json
    echo
    /usr/bin/python3 - "$out_dir/$name.json" <<'PY'
import json, sys

runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
ref = next((b for b in runs if b["name"].startswith("Ref_")), None)
print("%-44s %12s %14s" % ("benchmark", "MiB/s", "x reference"))
for b in runs:
    bps = b.get("bytes_per_second")
    if not bps:
        continue
    ratio = ref["bytes_per_second"] / bps if ref else float("nan")
    print("%-44s %12.0f %14.2f" % (b["name"], bps / 1048576.0, ratio))
if ref:
    print("reference: %s (x reference = how many times slower)" % ref["name"])
PY
    echo
done
# Side-by-side scripts: each times the kit's tool beside a reference command.
for script in "$(dirname "$0")"/*.sh; do
    [ "$(basename "$script")" = run.sh ] && continue
    [ -f "$script" ] || continue
    found=1
    echo "=== $(basename "$script")"
    bash "$script" "$build_dir"
    echo
done
if [ "$found" = 0 ]; then
    echo "no *_bench binaries under $bench_dir" >&2
    exit 1
fi
