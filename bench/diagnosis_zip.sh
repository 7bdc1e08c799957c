#!/usr/bin/env bash
# Diagnosis archive beside zip -6, in one run: three log files of text
# (default 200 MiB each) are packed by the report's archive path
# (bench/diagnosis_zip_tool.cpp, os::ZipArchive) and by `zip -6 -j`; both
# archives pass `unzip -t`. Prints wall time and peak memory of each whole
# process and the time against zip's (goal: at most 1.2x).
# Usage: bash bench/diagnosis_zip.sh <build-dir> [MiB per file]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool diagnosis_zip_tool

echo "making 3 x $mib MiB of log text..."
/usr/bin/python3 - "$work" "$mib" <<'PY'
import random, sys
work, mib = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ["join", "rtmp", "chunk", "buffer", "switch", "idc", "cdn", "video", "audio", "frame", "ok", "fail"]
for n in range(3):
    with open(f"{work}/app-2099010100000000{n}.log", "w") as f:
        left, i = mib * 1048576, 0
        while left > 0:
            line = f"[2099-01-01 00:00:{i % 60:02d}.{i % 1000:03d}][this=0x{random.getrandbits(48):012x}]" \
                   f"[CRtmpPlayer::OnData:{random.randint(10, 999)}][{' '.join(random.choices(words, k=8))} " \
                   f"{random.randint(0, 1 << 30)}]\n"
            f.write(line[:left])
            left -= len(line)
            i += 1
PY
files=("$work"/app-*.log)

# Both as whole processes.
measure "$work/diagnosis_zip_tool" "$work/kit.zip" "${files[@]}"
kit_ms=$run_ms kit_rss=$run_rss_kib
grep -q '^ok 1' "$work/measured.out" || fail "kit archive failed: $(cat "$work/measured.out")"
unzip -tq "$work/kit.zip" >/dev/null || fail "kit archive fails unzip -t"
[ "$(unzip -Z1 "$work/kit.zip" | wc -l)" = 3 ] || fail "kit archive does not hold the 3 files"

measure zip -q -6 -j "$work/ref.zip" "${files[@]}"
unzip -tq "$work/ref.zip" >/dev/null || fail "zip archive fails unzip -t"

printf "%-34s %10s %12s %12s\n" "case" "ms" "peak KiB" "size KiB"
printf "%-34s %10.1f %12d %12d\n" "kit (os::ZipArchive)" "$kit_ms" "$kit_rss" "$(du -k "$work/kit.zip" | cut -f1)"
printf "%-34s %10.1f %12d %12d\n" "zip -6" "$run_ms" "$run_rss_kib" "$(du -k "$work/ref.zip" | cut -f1)"
summary "zip 3 x $mib MiB of logs" "$kit_ms" "$run_ms" 1.2
