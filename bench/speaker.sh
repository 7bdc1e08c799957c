#!/usr/bin/env bash
# The speaker publisher beside the reference encoders, in one run:
#   Speex: N minutes of 16 kHz mono PCM through SendAudio, the audio thread's
#     encoder and out as bodies, beside speexenc --wideband --quality 9
#     --comp 6 on the same PCM (goal: within 1.2x of its CPU time);
#   H.264: 600 BGRA pictures of 640x480 (the camera's send type) through
#     SendVideo, the video thread's encoder and out as bodies, beside the x264
#     command line with the same profile, rate, size and input colour space
#     (goal: within 1.2x of its CPU time);
#   the live manager's camera path: the same pictures handed to
#     QVPCameraManager as a capture does, sent raw, and encoded by the H.264
#     encoder stand-in and sent as Annex B units, each beside the same x264
#     run (goal for the raw path: within 1.2x of its CPU time); the encoded
#     path also beside the x264 command line with the camera encoder's own
#     settings, the settings its goal (within 1.2x) applies to.
# The publisher is on air on the scripted RTMP server (testing/rtmp_test_server.py)
# on port 1935 of a free loopback address. Both sides are timed in CPU time
# (user + system); the kit's excludes start-up, the reference's includes it.
# Usage: bash bench/speaker.sh <build-dir> [minutes-of-audio]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mins=${2:-60}
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool speaker_tool "core/base/*.cpp core/base/*/*.cpp core/net/*.cpp core/net/*/*.cpp core/http/*.cpp core/http/*/*.cpp core/media/*/*.cpp \
core/live/*.cpp core/live/*/*.cpp" "$(pkg-config --libs libavcodec libavutil libswscale libswresample x264 faad2 \
speex speexdsp tinyxml libcjson) -lmbedtls -lmbedx509 -lmbedcrypto"

# A loopback address whose port 1935 is free (the publisher always uses 1935).
host=
for i in $(seq 2 250); do
    candidate="127.0.$((RANDOM % 200 + 20)).$i"
    if ! ss -ltn "sport = :1935" | grep -q "$candidate:1935"; then
        host=$candidate
        break
    fi
done

serve() {
    cat >"$work/script.json" <<EOF
{"apps": {"*": {"until": "play"}}, "linger": 3600}
EOF
    /usr/bin/python3 "$root/testing/rtmp_test_server.py" --host "$host" --port 1935 --scenario script \
        --script "$work/script.json" --report /dev/null --connections 1 >/dev/null 2>&1 &
    server_pid=$!
    for _ in $(seq 1 200); do
        ss -ltn "sport = :1935" | grep -q "$host:1935" && return 0
        sleep 0.05
    done
    return 1
}
stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}
# cpu_ms <command...>: user + system time of the command in milliseconds.
cpu_ms() {
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1
    tail -1 "$work/time.txt" | awk '{printf "%.1f", ($1 + $2) * 1000}'
}
row() { # name kit_ms ref_ms
    summary "$1" "$2" "$3" 1.2
}

echo "making $mins min of PCM and 600 pictures..."
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=300:sample_rate=16000:duration=$((mins * 60))" \
    -af "volume=0.5" -f s16le -ac 1 -ar 16000 "$work/mic.raw"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=640x480:rate=15" -frames:v 600 -pix_fmt bgra -f rawvideo \
    "$work/cam.bgra"

printf "\n%-36s %10s %10s %9s\n" "case" "kit cpu ms" "ref cpu ms" "kit/ref"
serve
read -r units kit wall < <("$work/speaker_tool" audio "$host" "$work/mic.raw")
stop_server
ref=$(cpu_ms speexenc --wideband --quality 9 --comp 6 --rate 16000 --le --16bit "$work/mic.raw" "$work/out.spx")
row "speex $mins min ($units chunks)" "$kit" "$ref"
awk -v k="$kit" -v m="$mins" 'BEGIN { printf "  real-time factor of the kit: %.4f\n", k / (m * 60000) }'

serve
read -r units kit wall < <("$work/speaker_tool" video "$host" "$work/cam.bgra" 640 480)
stop_server
ref=$(cpu_ms x264 --quiet --profile baseline --threads 1 --keyint 300 --min-keyint 150 --fps 15 --qp 31 \
    --rc-lookahead 0 --sync-lookahead 0 --ref 1 --me dia --merange 15 --bframes 0 --b-adapt 0 \
    --input-res 640x480 --input-csp bgra -o "$work/out.264" "$work/cam.bgra")
row "h264 640x480 x$units (bgra)" "$kit" "$ref"

# The raw path's pictures are encoded by the publisher at the baseline run's
# settings; the encoded path's goal is the same-settings row below, and its
# row against the baseline run is shown without a goal.
for path in raw h264; do
    serve
    read -r units kit wall < <("$work/speaker_tool" "manager-$path" "$host" "$work/cam.bgra" 640 480)
    stop_server
    if [ "$path" = raw ]; then
        row "manager camera $path x$units" "$kit" "$ref"
    else
        summary "manager camera $path x$units, baseline settings" "$kit" "$ref" -
    fi
done
# The camera encoder's own settings (Main profile, CABAC, 700 kbit/s average
# with a 1.5x rate limit over one second, real time: the medium preset with
# zero-latency tuning) cost more than the baseline run above whatever the
# front does; the same settings on the x264 command line show the front's
# own share, and carry the goal.
same=$(cpu_ms x264 --quiet --preset medium --tune zerolatency --profile main --bitrate 700 --vbv-maxrate 1050 \
    --vbv-bufsize 1050 --keyint 300 --min-keyint 30 --fps 15 --input-res 640x480 --input-csp bgra \
    -o "$work/same.264" "$work/cam.bgra")
row "manager camera h264 x$units, same settings" "$kit" "$same"
