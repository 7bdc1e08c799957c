# Helpers sourced by the side-by-side benchmark scripts (not run on its own).
# Expects $root (the repository) and $work (a scratch folder) to be set.
# Every script takes the same arguments: <build-dir> [size], where the build
# folder is one configured with -DQV_BUILD_BENCH=ON and built (make release).
# Sourced without arguments, this file sees the script's own.
bench_build=$(cd "${1:?usage: bash $0 <build-dir> [size]}" && pwd)

# When the script ends, however it ends, the peers it started (their process
# ids kept in nginx_pid, server_pid, php_pid, pub_pid or feeder) are stopped
# and $work is removed. This replaces any exit trap set before sourcing.
bench_cleanup() {
    local pid
    for pid in "${pub_pid:-}" "${feeder:-}" "${server_pid:-}" "${php_pid:-}" "${nginx_pid:-}"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap bench_cleanup EXIT

# build_tool NAME: the timing driver bench/NAME.cpp, built by CMake against
# the project's libraries, as $work/NAME. Further arguments are ignored.
build_tool() {
    local bin="$bench_build/bench/$1"
    [ -x "$bin" ] || { echo "no $bin: build the benchmarks first (make release)" >&2; exit 1; }
    ln -sf "$bin" "$work/$1"
}

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_listen PORT: until something listens on 127.0.0.1:PORT (10 s at most),
# without connecting to it.
wait_listen() {
    for _ in $(seq 1 200); do
        ss -ltn "sport = :$1" | grep -q LISTEN && return 0
        sleep 0.05
    done
    return 1
}

# start_nginx [CONNECTIONS]: nginx on 127.0.0.1 and a free port, serving
# $work/www, with CONNECTIONS worker connections (default 64); sets nginx_port
# and nginx_pid (the script's cleanup kills it).
start_nginx() {
    nginx_port=$(free_port)
    cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections ${1:-64}; }
http { access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path $work/tb; proxy_temp_path $work/tp; fastcgi_temp_path $work/tf;
  uwsgi_temp_path $work/tu; scgi_temp_path $work/ts;
  server { listen 127.0.0.1:$nginx_port; root $work/www; } }
CONF
    nginx -p "$work" -c "$work/nginx.conf" &
    nginx_pid=$!
    wait_listen "$nginx_port"
}

now() { date +%s.%N; }
ms_since() { echo "$1 $(now)" | awk '{printf "%.1f", ($2 - $1) * 1000}'; }

# measure CMD...: runs CMD as a whole process, its standard output kept in
# $work/measured.out and its errors in $work/measured.err, and sets run_ms (wall time), run_cpu_s (user + system
# seconds), run_sys_s, run_faults (minor page faults) and run_rss_kib (peak
# resident memory). Fails the script when CMD fails.
measure() {
    local t0 rc=0
    t0=$(now)
    /usr/bin/time -f "%U %S %R %M" -o "$work/measured.time" "$@" >"$work/measured.out" 2>"$work/measured.err" || rc=$?
    run_ms=$(ms_since "$t0")
    [ "$rc" = 0 ] || fail "'$*' failed with status $rc: $(tail -c 400 "$work/measured.err")"
    read -r run_user_s run_sys_s run_faults run_rss_kib < <(tail -1 "$work/measured.time")
    run_cpu_s=$(awk -v u="$run_user_s" -v s="$run_sys_s" 'BEGIN { printf "%.2f", u + s }')
}

# fail MESSAGE: the benchmark did not do its work; the script exits 1.
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# expect_equal WHAT KIT REF: fails unless both sides processed the same amount.
expect_equal() {
    [ "$2" = "$3" ] || fail "$1 differ: kit $2, reference $3"
}

# summary NAME KIT_MS REF_MS GOAL: prints the row and a line bench/run.sh
# gathers into its closing table. The ratio is the kit's time over the
# reference's (below 1 is faster); GOAL is the largest ratio wanted, or "-".
summary() {
    local name=$1 kit=$2 ref=$3 goal=${4:--}
    awk -v n="$name" -v k="$kit" -v r="$ref" -v g="$goal" 'BEGIN {
        ratio = k / r
        met = g == "-" ? "-" : (ratio <= g + 0 ? "yes" : "NO")
        printf "%-44s %10.1f %10.1f %8.2fx  goal %s  met %s\n", n, k, r, ratio, g, met
        printf "@@summary\t%s\t%.1f ms\t%.1f ms\t%.2f\t%s\t%s\n", n, k, r, ratio, g, met
    }'
}
