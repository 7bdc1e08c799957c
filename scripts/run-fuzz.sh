#!/usr/bin/env bash
# Runs every libFuzzer target built in BUILD_DIR (make fuzz) for SECONDS each,
# one after another. New inputs go to BUILD_DIR/fuzz-corpus/<name>/ (the
# seeds in fuzz/corpus/<name>/ and the reproducers in fuzz/regressions/<name>/
# are read, never written); a crash leaves its input in
# BUILD_DIR/fuzz-artifacts/<name>/, to be saved under fuzz/regressions/<name>/
# once mended. Fails when any target failed.
# Usage: bash scripts/run-fuzz.sh [BUILD_DIR] [SECONDS] [TARGET...]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/fuzz}
secs=${2:-60}
shift 2 2>/dev/null || shift $#
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$root"/fuzz/*_fuzz.cpp; do
        name=$(basename "$src" _fuzz.cpp)
        targets+=("$name")
    done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Font and GL libraries keep their caches for the life of the process.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-mesa.supp}
failed=()
for name in "${targets[@]}"; do
    bin=$(find "$build" -name "${name}_fuzz" -type f -perm -u+x | head -n 1)
    if [ -z "$bin" ]; then
        echo "== $name: not built" >&2
        failed+=("$name")
        continue
    fi
    corpus="$build/fuzz-corpus/$name"
    artifacts="$build/fuzz-artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    dirs=("$corpus" "$root/fuzz/corpus/$name")
    [ -d "$root/fuzz/regressions/$name" ] && dirs+=("$root/fuzz/regressions/$name")
    echo "== $name: $secs s"
    # Standard error of the code under test (its log lines) is closed;
    # libFuzzer and the sanitizers keep their own copy of it.
    if ! "$bin" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2560 -close_fd_mask=2 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}"; then
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}" >&2
    exit 1
fi
echo "every fuzz target ran clean"
