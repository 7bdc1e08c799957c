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
# Throughput is bytes per second where a benchmark sets it, else items per second.
def rate(b):
    return b.get("bytes_per_second") or b.get("items_per_second")
print("%-44s %14s %14s" % ("benchmark", "rate", "x reference"))
for b in runs:
    r = rate(b)
    if not r:
        continue
    ratio = rate(ref) / r if ref and rate(ref) else float("nan")
    unit = "MiB/s" if b.get("bytes_per_second") else "items/s"
    value = r / 1048576.0 if unit == "MiB/s" else r
    print("%-44s %14.0f %s %8.2f" % (b["name"], value, unit, ratio))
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
