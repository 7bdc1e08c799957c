#!/usr/bin/python3
"""The demo as a test: the live viewer joins the local live session through
the live session manager for a few seconds and its output is checked: the
join succeeded, the WAV holds sound at the viewer's rate, the pictures have
the clip's size, each page picture shows a page (not a colour field), the
last page shows the session's pencil stroke over its text, and every
event of the session text arrived, in the text's order.

    demo_test.py VIEWER [--speex]
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from rtmp_test_server import page_size, session_events  # noqa: E402

SIZE = "320x240"
# A pixel of the pencil stroke of session.script on the second page, as the
# viewer's document view (640x480) draws it.
STROKE = (320, 200)
WAV_RATE = "16000"


def expected_events(script):
    """What the viewer logs for each event of the session text, in order
    (each a pattern for the line after its time stamp)."""
    out = []
    for _, _, kind, args in session_events(script):
        if kind == "roster":
            out.append("roster user=%s name=%s change=0 " % (args[0], re.escape(args[1])))
        elif kind == "chat":
            out.append(r"chat from=%s\(\d+\) text=%s$" % (re.escape(args[0]), re.escape(" ".join(args[1:]))))
        elif kind == "page":
            w, h = page_size(args)
            out.append(r"page file=\S*%s_%s\.\w+ size=%dx%d$" % (args[0], args[1], w, h))
        elif kind == "vote":
            # The parsed vote: its subject.
            subject = re.search(r"<command[^>]*>\s*<subject>([^<]*)</subject>", args[0])
            out.append("vote subject=%s " % re.escape(subject.group(1).strip() if subject else ""))
        elif kind == "rollcall":
            out.append("roll call timeout=%s$" % args[0])
    return out


def ffprobe(path, entries):
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", path],
                          capture_output=True, text=True)
    return dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)


def pixel(path, x, y):
    """The RGB bytes of one pixel of a picture."""
    done = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-vf",
                           "format=rgb24,crop=1:1:%d:%d" % (x, y), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True)
    return done.stdout


def page_faults(path):
    """Why a page picture does not look like a page: a single colour, or
    next to no text or drawing on its background."""
    done = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"], capture_output=True)
    data = done.stdout
    if len(data) < 3:
        return ["%s cannot be read" % os.path.basename(path)]
    counts = {}
    for i in range(0, len(data) - 2, 3):
        px = data[i:i + 3]
        counts[px] = counts.get(px, 0) + 1
    background = max(counts.values())
    marked = 1 - background / (len(data) // 3)
    if len(counts) < 16 or marked < 0.02:
        return ["%s is not a page: %d colours, %.1f%% off its background" % (os.path.basename(path), len(counts),
                                                                             100 * marked)]
    return []


def mean_volume(path):
    done = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-af", "volumedetect", "-f", "null", "-"],
                          capture_output=True, text=True)
    m = re.search(r"mean_volume: (-?[0-9.]+|-inf) dB", done.stderr)
    return float(m.group(1)) if m else float("-inf")


def check(output, out_dir, script):
    """The faults found in a viewer's run, none when it did its job."""
    faults = []
    summary = re.search(r"^summary: join=(\S+) .* audio_s=([0-9.]+) video_frames=(\d+) video_dropped=(\d+) "
                        r"video_size=(\S+) events=(\d+)\b.*$", output, re.M)
    if not summary:
        return ["no summary line"]
    if re.search(r"^summary: short:", output, re.M):
        faults.append("the full feed is reported short")
    if summary.group(1) != "ok":
        faults.append("the join failed: " + summary.group(0))
    if int(summary.group(3)) == 0 or summary.group(5) != SIZE:
        faults.append("no video at %s: %s" % (SIZE, summary.group(0)))
    wav = os.path.join(out_dir, "audio.wav")
    info = ffprobe(wav, "stream=sample_rate,channels:format=duration")
    if info.get("sample_rate") != WAV_RATE or info.get("channels") != "1" or float(info.get("duration", 0)) < 1:
        faults.append("audio.wav is not a second or more of %s Hz mono: %s" % (WAV_RATE, info))
    volume = mean_volume(wav)
    if volume < -40:
        faults.append("audio.wav is silent (mean volume %s dB)" % volume)
    snap = ffprobe(os.path.join(out_dir, "snapshot-1.png"), "stream=width,height")
    if "%sx%s" % (snap.get("width"), snap.get("height")) != SIZE:
        faults.append("the first snapshot is not %s: %s" % (SIZE, snap))
    # The first snapshot is the clip's first frame: the red box at its left
    # edge (right of x=40 a third of a second later). Catches swapped colours.
    red = pixel(os.path.join(out_dir, "snapshot-1.png"), 40, int(SIZE.split("x")[1]) // 2)
    if len(red) != 3 or red[0] < 180 or red[1] > 80 or red[2] > 80:
        faults.append("the first snapshot has no red box at its left edge: RGB %s" % list(red))
    if not os.path.getsize(os.path.join(out_dir, "contact.png")):
        faults.append("no contact sheet")
    # The last page as the document view drew it: the session's red pencil
    # stroke crosses it at mid-height.
    pages = sorted(f for f in os.listdir(out_dir) if re.match(r"page-\d+\.png$", f))
    if not pages:
        faults.append("no page pictures")
    else:
        # Each page shows a slide or a text page, not a colour field.
        for page in pages:
            faults += page_faults(os.path.join(out_dir, page))
        stroke = pixel(os.path.join(out_dir, pages[-1]), STROKE[0], STROKE[1])
        if len(stroke) != 3 or stroke[0] < 180 or stroke[1] > 80 or stroke[2] > 80:
            faults.append("the last page has no red stroke at %s: RGB %s" % (STROKE, list(stroke)))
    # Every scripted event, in order, among the logged lines. Pages wait for
    # the media sent before them to play, for as long as the viewer buffers,
    # so they keep their order among themselves only.
    lines = [re.sub(r"^\[ *[0-9.]+\] ", "", line) for line in output.splitlines()]
    expected = expected_events(script)
    pages = [e for e in expected if e.startswith("page ")]
    for stream in (pages, [e for e in expected if e not in pages]):
        at = 0
        for pattern in stream:
            while at < len(lines) and not re.match(pattern, lines[at]):
                at += 1
            if at == len(lines):
                faults.append("event missing or out of order: " + pattern)
                break
            at += 1
    return faults


def demo_command(args, work, seconds, media_seconds=None, script=None):
    """As `make demo` runs it: the session driver runs the viewer."""
    media = media_seconds if media_seconds is not None else seconds + 10
    return ["/usr/bin/python3", os.path.join(HERE, "live_session.py"), "--script", script or args.script,
            "--session", "demotest", "--size", SIZE, "--media-seconds", str(media), "--work",
            os.path.join(work, "session")] + (["--speex"] if args.speex else []) + [
            "--", args.viewer, "--domain", "{domain}", "--webcast-id", "{session}",
            "--seconds", str(seconds), "--out", os.path.join(work, "viewer")] + (
            # The Speex run also takes the kit's decode path: access units
            # through the video view's decoder and OpenGL ES view.
            ["--video-decode"] if args.speex else [])


def still_running(work):
    """Faults for anything started for the demo that still runs."""
    left = subprocess.run(["pgrep", "-a", "-f", work], capture_output=True, text=True).stdout
    return ["still running after the demo: " + left] if left else []


def interrupted_run(args, work):
    """The demo stopped by Ctrl-C (SIGINT to its process group) once the
    video flows: the viewer still prints its summary and nothing is left
    running."""
    with open(os.path.join(work, "stderr.txt"), "w") as err:
        proc = subprocess.Popen(demo_command(args, work, 10), stdout=subprocess.PIPE, stderr=err, text=True,
                                start_new_session=True)
    seen = []
    for line in proc.stdout:
        seen.append(line)
        if "first video frame" in line:
            os.killpg(proc.pid, signal.SIGINT)
            break
    else:
        proc.kill()
    out = "".join(seen) + proc.communicate(timeout=60)[0]
    faults = [] if re.search(r"^summary: join=ok ", out, re.M) else ["no summary after Ctrl-C:\n" + out]
    return faults + still_running(work)


def short_feed_run(args, work):
    """A feed of 3 s for a stay of 9 s: the summary says the session sent
    less than was asked."""
    script = os.path.join(work, "media-only.script")
    with open(script, "w") as f:
        f.write("- join 0\n0 media\n")
    done = subprocess.run(demo_command(args, work, 9, media_seconds=3, script=script), capture_output=True,
                          text=True, timeout=150)
    if not re.search(r"^summary: join=ok .* asked_s=9$", done.stdout, re.M):
        return ["short feed: no summary of the 9 s asked:\n" + done.stdout[-2000:]]
    if not re.search(r"^summary: short: [0-9.]+ s of audio .*\(9 s asked\)", done.stdout, re.M):
        return ["short feed: the summary does not say it got less than asked:\n" + done.stdout[-2000:]]
    return []


def main():
    p = argparse.ArgumentParser()
    p.add_argument("viewer")
    p.add_argument("--speex", action="store_true")
    p.add_argument("--script", default=os.path.join(HERE, "session.script"))
    args = p.parse_args()
    # Long enough for the last scripted event and its page wait.
    last = max((t for _, t, _, _ in session_events(args.script) if t is not None), default=0)
    seconds = int(last) + 4
    with tempfile.TemporaryDirectory(prefix="qv-demo-test.") as work:
        done = subprocess.run(demo_command(args, work, seconds), capture_output=True, text=True,
                              timeout=seconds + 120)
        print(done.stdout)
        faults = check(done.stdout, os.path.join(work, "viewer"), args.script) + still_running(work)
        if done.returncode != 0:
            faults.append("the demo exited %d: %s" % (done.returncode, done.stderr[-2000:]))
        if faults:
            for log in ("rtmp-server.log", "site.log"):
                path = os.path.join(work, "session", log)
                if os.path.exists(path):
                    print("--- %s\n%s" % (log, open(path).read()[-2000:]))
    if not args.speex:  # the audio makes no difference to the interruption
        with tempfile.TemporaryDirectory(prefix="qv-demo-test.") as work:
            faults += interrupted_run(args, work)
        with tempfile.TemporaryDirectory(prefix="qv-demo-test.") as work:
            faults += short_feed_run(args, work)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
