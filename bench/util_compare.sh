#!/usr/bin/env bash
# Whole-process comparison of the kit's MD5, Base64 and buffered file writes
# with md5sum, base64 -w0 and dd bs=4k, on the same 1 GiB file in the same run.
# Each command runs three times; the best wall-clock time counts. The data
# lives in a private directory under /tmp and is deleted at the end.
# Usage: bash bench/util_compare.sh build/release   (built with -DQV_BUILD_BENCH=ON)
set -euo pipefail

build_dir=${1:?usage: bench/util_compare.sh <build-dir>}
tool="$build_dir/bench/util_bench"
[ -x "$tool" ] || { echo "no $tool (configure with -DQV_BUILD_BENCH=ON and build first)" >&2; exit 1; }
mib=${UTIL_COMPARE_MIB:-1024}

work=$(mktemp -d /tmp/qv_util_compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib/common.sh"
data="$work/data"
head -c "$((mib * 1048576))" /dev/urandom > "$data"

# Best of three wall-clock seconds of a command line (output discarded).
best() {
    local best_s=""
    for _ in 1 2 3; do
        local start end s
        start=$(date +%s.%N)
        eval "$1" > /dev/null
        end=$(date +%s.%N)
        s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best_s" ] || awk -v s="$s" -v b="$best_s" 'BEGIN { exit !(s < b) }'; then best_s=$s; fi
    done
    echo "$best_s"
}

# Same answers first: the comparison means nothing otherwise.
[ "$("$tool" --tool=md5 "$data" | cut -c1-32)" = "$(md5sum "$data" | cut -c1-32)" ] || { echo "MD5 differs" >&2; exit 1; }
cmp <("$tool" --tool=base64 "$data") <(base64 -w0 "$data") || { echo "Base64 differs" >&2; exit 1; }

printf '%-28s %10s %10s %10s\n' "work ($mib MiB)" "kit s" "ref s" "kit/ref"
row() {
    local name=$1 kit ref
    kit=$(best "$2")
    ref=$(best "$3")
    awk -v n="$name" -v k="$kit" -v r="$ref" 'BEGIN { printf "%-28s %10.3f %10.3f %10.2f\n", n, k, r, k / r }'
    summary "$name, $mib MiB" "$(awk -v k="$kit" 'BEGIN { printf "%.1f", k * 1000 }')" \
        "$(awk -v r="$ref" 'BEGIN { printf "%.1f", r * 1000 }')" | grep "^@@"
}
row "MD5 vs md5sum" "'$tool' --tool=md5 '$data'" "md5sum '$data'"
row "Base64 vs base64 -w0" "'$tool' --tool=base64 '$data'" "base64 -w0 '$data'"
row "4 KiB writes vs dd bs=4k" "'$tool' --tool=write '$work/out' $mib; rm -f '$work/out'" \
    "dd if=/dev/zero of='$work/out' bs=4k count=$((mib * 256)) status=none; rm -f '$work/out'"
