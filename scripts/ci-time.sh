#!/usr/bin/env bash
# Times `make test` the way CI runs it: a fresh clone of one commit in a
# temporary folder, pinned to two cores. Prints the wall and CPU time of the
# dependency step, the build and the tests, the compiler cache's hit rate, the
# ten slowest build steps (from ninja's log) and the ten slowest tests.
#
#   scripts/ci-time.sh [--cores LIST] [--cache DIR | --cold] [--keep] [--target T] [COMMIT]
#
#   --cores LIST  CPUs to pin to (taskset -c), default 0,1; JOBS is their count
#   --cache DIR   use DIR as the compiler cache (kept; a new DIR is a cold cache)
#   --cold        a private, empty compiler cache, removed afterwards
#                 (default: the machine's own cache, as a developer has it)
#   --keep        keep the clone and its build folder
#   --target T    the make target to time (default test; tsan works too)
#   COMMIT        what to clone (default HEAD of this repository)
set -euo pipefail

cores=0,1
cache=
cold=0
keep=0
target=test
commit=HEAD
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores="$2"; shift 2 ;;
        --cache) cache="$2"; shift 2 ;;
        --cold) cold=1; shift ;;
        --keep) keep=1; shift ;;
        --target) target="$2"; shift 2 ;;
        -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
        *) commit="$1"; shift ;;
    esac
done

repo="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
sha="$(git -C "$repo" rev-parse --verify "$commit^{commit}")"
work="$(mktemp -d /tmp/qv-ci-time.XXXXXX)"
clone="$work/src"
log="$work/steps.tsv"
jobs="$(tr ',' '\n' <<<"$cores" | awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }')"

cleanup() {
    if [ "$keep" = 1 ]; then
        echo "kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

if [ "$cold" = 1 ]; then
    cache="$work/ccache"
fi
if [ -n "$cache" ]; then
    mkdir -p "$cache"
    export CCACHE_DIR="$cache"
fi
# This run's own cache statistics, whatever else uses the same cache.
export CCACHE_STATSLOG="$work/ccache-stats.log"

git clone -q --no-checkout "$repo" "$clone"
git -C "$clone" checkout -q --detach "$sha"

# Every recipe line of make runs through this shell, which notes its wall time
# and the CPU time of everything it waited for.
cat >"$work/timed-sh" <<'EOF'
#!/usr/bin/python3
import os, resource, subprocess, sys, time
cmd = sys.argv[-1]
start = time.monotonic()
rc = subprocess.call(["/bin/sh", "-c", cmd])
wall = time.monotonic() - start
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(os.environ["QV_STEP_LOG"], "a") as f:
    f.write("%.1f\t%.1f\t%.1f\t%s\n" % (wall, ru.ru_utime, ru.ru_stime, cmd.replace("\n", " ")))
sys.exit(rc)
EOF
chmod +x "$work/timed-sh"
: >"$log"

echo "commit:   $sha ($(git -C "$repo" log -1 --format=%s "$sha" | cut -c1-70))"
echo "clone:    $clone"
echo "cores:    $cores (JOBS=$jobs) of $(nproc); cache: ${CCACHE_DIR:-machine default}"
echo "load:     before $(uptime | sed 's/.*load average: //')"

start=$(date +%s)
set +e
(cd "$clone" && QV_STEP_LOG="$log" taskset -c "$cores" \
    make "$target" JOBS="$jobs" SHELL="$work/timed-sh") >"$work/make.log" 2>&1
rc=$?
set -e
total=$(( $(date +%s) - start ))
echo "load:     after  $(uptime | sed 's/.*load average: //')"

/usr/bin/python3 - "$log" "$total" <<'EOF'
import sys
rows = [l.rstrip("\n").split("\t", 3) for l in open(sys.argv[1]) if l.strip()]
phases = {"deps": [0, 0, 0], "build": [0, 0, 0], "tests": [0, 0, 0]}
for wall, user, sys_, cmd in rows:
    kind = "deps" if "install-deps" in cmd else "tests" if "ctest" in cmd else "build"
    for i, v in enumerate((wall, user, sys_)):
        phases[kind][i] += float(v)
print("%-8s %9s %9s %9s" % ("step", "wall s", "user s", "sys s"))
for k, (w, u, s) in phases.items():
    print("%-8s %9.1f %9.1f %9.1f" % (k, w, u, s))
tw = sum(p[0] for p in phases.values()); tu = sum(p[1] for p in phases.values()); ts = sum(p[2] for p in phases.values())
print("%-8s %9.1f %9.1f %9.1f   (make %s s wall)" % ("total", tw, tu, ts, sys.argv[2]))
EOF

if command -v ccache >/dev/null && [ -s "$CCACHE_STATSLOG" ]; then
    echo "compiler cache (this run):"
    ccache --show-log-stats | grep -E 'Hits|Misses|Cacheable|Uncacheable' | sed 's/^/  /'
fi

builddir="$clone/build/$([ "$target" = tsan ] && echo tsan || echo asan)"
if [ -f "$builddir/.ninja_log" ]; then
    echo "ten slowest build steps (s, output):"
    awk -F'\t' 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$builddir/.ninja_log" \
        | sort -rn | sed -n 1,10p
    awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { n++; t += ($2 - $1) / 1000 }
        END { printf "compile steps: %d, %.0f s summed\n", n, t }' "$builddir/.ninja_log"
fi
echo "ten slowest tests (s, name):"
grep -E 'Test +#[0-9]+: ' "$work/make.log" \
    | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec.*/\2 \1/' \
    | sort -rn | sed -n 1,10p | awk '{ printf "%8.2f  %s\n", $1, $2 }'
grep -E 'tests passed|tests failed' "$work/make.log" | tail -1 || true
if [ "$rc" -ne 0 ]; then
    echo "make $target failed ($rc); last lines:"
    tail -30 "$work/make.log"
fi
exit "$rc"
