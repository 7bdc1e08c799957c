#!/usr/bin/env bash
# Diagnosis archive beside zip -6, in one run: three log files of text
# (default 200 MiB each) are packed by the report's archive path
# (bench/diagnosis_zip_tool.cpp, os::ZipArchive built here with -O2) and by
# `zip -6 -j`; both archives pass `unzip -t`. Prints wall time and peak memory
# of each and the time against zip's (goal: at most 1.2x).
# Usage: bash bench/diagnosis_zip.sh [build-dir-ignored] [MiB per file]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool diagnosis_zip_tool "os/zip_archive.cpp os/paths.cpp" "-lminizip -lz"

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

kit=$("$work/diagnosis_zip_tool" "$work/kit.zip" "${files[@]}")
unzip -tq "$work/kit.zip" >/dev/null || { echo "kit archive fails unzip -t"; exit 1; }

ref=$(/usr/bin/python3 - "$work/ref.zip" "${files[@]}" <<'PY'
import resource, subprocess, sys, time
t0 = time.monotonic()
subprocess.run(["zip", "-q", "-6", "-j", sys.argv[1]] + sys.argv[2:], check=True)
ms = (time.monotonic() - t0) * 1000
print(f"ok 1 ms {ms:.1f} maxrss_kib {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
)
unzip -tq "$work/ref.zip" >/dev/null || { echo "zip archive fails unzip -t"; exit 1; }

printf "%-34s %10s %12s %12s\n" "case" "ms" "peak KiB" "size KiB"
echo "$kit" | awk -v s="$(du -k "$work/kit.zip" | cut -f1)" '{printf "%-34s %10.1f %12d %12d\n", "kit (os::ZipArchive)", $4, $6, s}'
echo "$ref" | awk -v s="$(du -k "$work/ref.zip" | cut -f1)" '{printf "%-34s %10.1f %12d %12d\n", "zip -6", $4, $6, s}'
awk -v k="$(echo "$kit" | awk '{print $4}')" -v r="$(echo "$ref" | awk '{print $4}')" \
    'BEGIN { printf "kit time / zip time: %.2fx (goal <= 1.2x)\n", k / r }'
