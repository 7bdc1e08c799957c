"""The measuring half of bench/join_time.sh, run inside the local live session
(testing/demo/live_session.py) with its addresses.

The kit: join_time_client joins JOINS times in one process (its start-up not
counted) and logs the CLOCK_MONOTONIC time of each Join call. The manager:
join_time_manager_client joins JOINS times through QVPPlayerManager (the
site's config.json and login, the ping, RTMP), from joinWithParam to the
first decoded frame at its video view. ffmpeg: JOINS
runs of `ffmpeg -i RTMP_URL -frames:v 1 -f rawvideo -`, its first decoded
frame timed by the first byte of its output. Both sides are also timed from
their connection's acceptance by the RTMP server (the "accepted" lines of its
report, on the same clock), which leaves out process start-up and, for the
kit, the balancer ping before it. Alternates kit and ffmpeg joins so both see
the same machine load; the manager's joins run between them.

Prints key=value lines (medians and 95th percentiles in ms) for the shell
script, and exits 1 when a side did not do its work.

Usage: join_time.py TOOL BALANCER SESSION HTTP_PORT RTMP_URL REPORT JOINS WxH MANAGER_TOOL DOMAIN
"""
import json
import statistics
import subprocess
import sys
import time


def accepted_times(report):
    with open(report) as f:
        return [e["monotonic"] for e in map(json.loads, f) if e.get("event") == "accepted"]


def first_accept_after(report, t):
    later = [a for a in accepted_times(report) if a >= t]
    return min(later) if later else None


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


def ffmpeg_join(url, frame_bytes):
    """(start, first frame) on the monotonic clock; raises unless exactly one
    whole frame came out."""
    start = time.monotonic()
    proc = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", url, "-frames:v", "1", "-f",
                             "rawvideo", "-pix_fmt", "yuv420p", "-"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    first = proc.stdout.read(1)
    at = time.monotonic()
    rest = proc.stdout.read()
    err = proc.stderr.read().decode(errors="replace")
    proc.wait()
    if proc.returncode != 0 or len(first) + len(rest) != frame_bytes:
        raise RuntimeError("ffmpeg gave %d bytes, not one %d-byte frame (status %d): %s"
                           % (len(first) + len(rest), frame_bytes, proc.returncode, err[-400:]))
    return start, at


def kit_join(tool, balancer, session, http_port):
    done = subprocess.run([tool, balancer, session, http_port, "1"], capture_output=True, text=True, timeout=60)
    lines = [line.split() for line in done.stdout.splitlines() if line.startswith("join ")]
    if done.returncode != 0 or len(lines) != 1:
        raise RuntimeError("join_time_client failed (%d): %s %s" % (done.returncode, done.stdout, done.stderr[-400:]))
    _, _, t0, ping, join, audio, video, size = lines[0]
    return float(t0), float(ping), float(join), float(audio), float(video), size


def manager_join(tool, domain, session):
    done = subprocess.run([tool, domain, session, "1"], capture_output=True, text=True, timeout=60)
    lines = [line.split() for line in done.stdout.splitlines() if line.startswith("join ")]
    if done.returncode != 0 or len(lines) != 1:
        raise RuntimeError("join_time_manager_client failed (%d): %s %s"
                           % (done.returncode, done.stdout, done.stderr[-400:]))
    _, _, _, join, video, size = lines[0]
    return float(join), float(video), size


def main():
    tool, balancer, session, http_port, url, report, joins, size, manager_tool, domain = sys.argv[1:11]
    w, h = (int(x) for x in size.split("x"))
    kit = {"ping": [], "join": [], "audio": [], "video": [], "connect_video": [], "connect_audio": []}
    ref = []
    manager = {"join": [], "video": []}
    for _ in range(int(joins)):
        join, video, got = manager_join(manager_tool, domain, session)
        if got != size:
            raise RuntimeError("the manager's view got %s frames, not %s" % (got, size))
        manager["join"].append(join)
        manager["video"].append(video)
        t0, ping, join, audio, video, got = kit_join(tool, balancer, session, http_port)
        if got != size:
            raise RuntimeError("the kit decoded %s frames, not %s" % (got, size))
        accepted = first_accept_after(report, t0)
        if accepted is None:
            raise RuntimeError("no RTMP connection seen for the kit's join")
        since_connect = (accepted - t0) * 1000.0
        for key, value in (("ping", ping), ("join", join), ("audio", audio), ("video", video),
                           ("connect_video", video - since_connect), ("connect_audio", audio - since_connect)):
            kit[key].append(value)
        start, first = ffmpeg_join(url, w * h * 3 // 2)
        accepted = first_accept_after(report, start)
        if accepted is None or accepted > first:
            raise RuntimeError("no RTMP connection seen for ffmpeg")
        ref.append((first - accepted) * 1000.0)
    for key, values in kit.items():
        print("kit_%s_median=%.1f" % (key, statistics.median(values)))
        print("kit_%s_p95=%.1f" % (key, p95(values)))
    for key, values in manager.items():
        print("manager_%s_median=%.1f" % (key, statistics.median(values)))
        print("manager_%s_p95=%.1f" % (key, p95(values)))
    print("ffmpeg_video_median=%.1f" % statistics.median(ref))
    print("ffmpeg_video_p95=%.1f" % p95(ref))
    print("joins=%d" % len(ref))


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        print("join_time: %s" % e, file=sys.stderr)
        sys.exit(1)
