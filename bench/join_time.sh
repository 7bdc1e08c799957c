#!/usr/bin/env bash
# Join time against the local live session of testing/demo (the site
# emulator's router as the site and the balancer, the scripted RTMP server
# streaming an ffmpeg-made
# 640x360 H.264 + AAC clip paced in real time, with no control events, which
# ffmpeg would take for a data stream to probe): JOINS joins (20 by default)
# by bench/join_time_client.cpp, from Join to the first audio and the first
# decoded video frame, beside as many runs of ffmpeg's own RTMP client on the
# same stream (`ffmpeg -i rtmp://... -frames:v 1`), alternated, in one run.
# Both are also timed from their RTMP connection's acceptance by the server,
# which leaves out process start-up; that is the compared figure, the
# balancer ping (which only the kit makes) being reported on its own.
# Third side, alternated with both: as many joins through the live session
# manager (bench/join_time_manager_client.cpp: config.json, login, ping,
# RTMP), from joinWithParam to the first decoded frame at its video view.
# Goals: the kit's time to the first frame no longer than ffmpeg's; the
# manager's at most 1.3x the raw entry points' Join to first frame.
# Usage: bash bench/join_time.sh <build-dir> [joins]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
joins=${2:-20}
size=640x360
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool join_time_client
build_tool join_time_manager_client
printf -- '-  join   0\n0  media\n' >"$work/media-only.script"

/usr/bin/python3 "$root/testing/demo/live_session.py" --script "$work/media-only.script" --work "$work/session" \
    --size "$size" --media-seconds 30 -- \
    /usr/bin/python3 "$root/bench/join_time.py" "$work/join_time_client" {balancer} {session} {http_port} {rtmp_url} \
    {work}/rtmp-report.jsonl "$joins" "$size" "$work/join_time_manager_client" {domain} \
    >"$work/result.txt" 2>"$work/result.err" ||
    fail "$(tail -c 600 "$work/result.err")"
. <(grep -E '^[a-z_0-9]+=[0-9.]+$' "$work/result.txt")
[ "${joins:-0}" -gt 0 ] || fail "no join measured"

cat <<TXT
$joins joins each, ms (median / p95):
  kit balancer ping                        $kit_ping_median / $kit_ping_p95
  kit Join to join result                  $kit_join_median / $kit_join_p95
  kit Join to first audio                  $kit_audio_median / $kit_audio_p95
  kit Join to first video frame            $kit_video_median / $kit_video_p95
  kit connection to first audio            $kit_connect_audio_median / $kit_connect_audio_p95
  kit connection to first video frame      $kit_connect_video_median / $kit_connect_video_p95
  ffmpeg connection to first video frame   $ffmpeg_video_median / $ffmpeg_video_p95
  manager joinWithParam to join result     $manager_join_median / $manager_join_p95
  manager joinWithParam to first frame     $manager_video_median / $manager_video_p95
TXT
summary "join: connection to first video (median)" "$kit_connect_video_median" "$ffmpeg_video_median" 1.0
summary "join: connection to first video (p95)" "$kit_connect_video_p95" "$ffmpeg_video_p95" 1.0
summary "join: Join to first video, ping in (median)" "$kit_video_median" "$ffmpeg_video_median" -
summary "join: manager to first video vs raw Join (median)" "$manager_video_median" "$kit_video_median" 1.3
