#!/usr/bin/env bash
# RTMP receive beside ffmpeg's RTMP client, in one run: a 60 s, 2 Mbit/s FLV
# served as fast as possible by a one-shot RTMP server (bench/rtmp_flv_server.py,
# which has the whole stream cut into chunks before the client connects) is
# received once by the kit's client session (bench/rtmp_recv_tool.cpp, built
# by CMake with the project's libraries) and once by `ffmpeg -c copy -f null -`.
# ffmpeg's own one-shot server (-listen 1) is not used: it drops clients that
# send their commands as AMF3-enveloped messages, as the kit's session does.
# Prints the time of each receive; both sides' messages and bytes are checked
# against what the server sent.
# Usage: bash bench/rtmp_recv.sh <build-dir> [seconds]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${2:-60}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool rtmp_recv_tool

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
read -r _ av_messages av_bytes data_messages < <(grep '^stream' "$work/ready")
kit=$("$work/rtmp_recv_tool" "rtmp://127.0.0.1:$port/app" s 2>"$work/kit.log") || {
    cat "$work/kit.log" >&2
    fail "the kit's session did not receive the stream: $kit"
}
wait "$server_pid" || true
server_pid=
read -r _ kit_messages _ kit_bytes _ kit_ms <<<"$kit"
expect_equal "messages (audio, video and data)" "$kit_messages" "$((av_messages + data_messages))"
expect_equal "audio and video bytes" "$kit_bytes" "$av_bytes"

# ffmpeg by its own work (-benchmark real time: reading and writing packets,
# without its start-up; its connect and probe come before and are left out,
# which the kit's time from Connect includes). Its packets are written as
# framecrc lines and counted: every audio and video message but the two
# sequence headers, which become its codec settings, and the H.264 end of
# sequence that ffmpeg's FLV writer puts last.
serve_quiet
ref_ms=$(ffmpeg -nostats -hide_banner -loglevel info -benchmark -i "rtmp://127.0.0.1:$port/app/s" -c copy \
    -f framecrc "$work/ref.crc" 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | awk '{ printf "%.1f", $1 * 1000 }')
wait "$server_pid" || true
server_pid=
[ -n "$ref_ms" ] || fail "ffmpeg did not receive the stream"
expect_equal "packets" "$(grep -vc '^#' "$work/ref.crc")" "$((av_messages - 3))"

echo "kit session: $kit"
printf "%-44s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
summary "rtmp receive $secs s 2 Mbit/s" "$kit_ms" "$ref_ms"
