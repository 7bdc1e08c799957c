#!/usr/bin/env bash
# RTMP receive beside ffmpeg's RTMP client, in one run: a 60 s, 2 Mbit/s FLV
# served as fast as possible by a one-shot RTMP server (bench/rtmp_flv_server.py,
# which has the whole stream cut into chunks before the client connects) is
# received once by the kit's client session (bench/rtmp_recv_tool.cpp, built
# here with -O2 from the sources) and once by `ffmpeg -c copy -f null -`.
# ffmpeg's own one-shot server (-listen 1) is not used: it drops clients that
# send their commands as AMF3-enveloped messages, as the kit's session does.
# Prints the wall time of each receive, from start to the end of the stream.
# Usage: bash bench/rtmp_recv.sh [build-dir-ignored] [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
. "$root/bench/lib/common.sh"

build_tool rtmp_recv_tool "core/base/*.cpp core/base/*/*.cpp core/net/*.cpp core/media/amf/*.cpp core/media/rtmp/*.cpp" "-lmbedcrypto"

echo "making a $secs s, 2 Mbit/s FLV..."
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440" \
    -t "$secs" -c:v libx264 -preset veryfast -b:v 1900k -maxrate 2M -bufsize 2M -g 50 -pix_fmt yuv420p \
    -c:a aac -b:a 96k "$work/clip.flv"

# Starts the one-shot RTMP server and waits until its socket listens (a
# probing connect would use up its single accept).
serve_quiet() {
    port=$(free_port)
    rm -f "$work/ready"
    /usr/bin/python3 "$root/bench/rtmp_flv_server.py" --port "$port" --flv "$work/clip.flv" >"$work/ready" &
    server_pid=$!
    for _ in $(seq 1 400); do
        grep -q listening "$work/ready" 2>/dev/null && break
        sleep 0.05
    done
}

serve_quiet
kit=$("$work/rtmp_recv_tool" "rtmp://127.0.0.1:$port/app" s 2>"$work/kit.log") || {
    echo "the kit's session did not receive the stream: $kit" >&2
    cat "$work/kit.log" >&2
    exit 1
}
wait "$server_pid" || true
server_pid=

serve_quiet
t0=$(now)
ffmpeg -loglevel error -i "rtmp://127.0.0.1:$port/app/s" -c copy -f null -
ref=$(ms_since "$t0")
wait "$server_pid" || true
server_pid=

# ffmpeg's time includes starting the process; this is that part alone.
t0=$(now)
ffmpeg -loglevel error -f lavfi -i anullsrc -t 0 -f null -
start_ms=$(ms_since "$t0")

kit_ms=$(echo "$kit" | awk '{print $6}')
echo "kit session: $kit"
printf "%-40s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
awk -v k="$kit_ms" -v r="$ref" -v s="$secs" 'BEGIN { printf "%-40s %10.1f %10.1f %8.2fx\n", "rtmp receive " s " s 2 Mbit/s", k, r, k / r }'
echo "(ffmpeg start-up alone: $start_ms ms of the ref time)"
