#!/usr/bin/python3
"""A live session on this machine, made of real peers and the scripted RTMP
server, for a viewer to join.

On a free loopback address of its own (the RTMP port is fixed at 1935, so the
session takes a free address rather than a free port):
  - ffmpeg makes the media: a test pattern with a moving red box and a tone,
    H.264 + AAC (or Speex with --speex), as an FLV;
  - the site emulator's router (PHP's built-in server with
    testing/site_emulator/router.php, as qvtest::SiteEmulator runs it), on a
    free port, is the session's web side: it answers "config.json", the
    site's login (naming the session as webcast id and itself as the load
    balancer) and the balancer's ping (pointing the viewer at this address),
    and serves the document pages the session text turns to, slides and text
    pages in turn (testing/demo/demo_pages.py);
  - testing/rtmp_test_server.py accepts the join on port 1935 and plays the
    session text (testing/demo/session.script by default) with the media.

Run as a program it starts the session, runs the command given after "--"
with {domain} (the site's HOST:PORT), {balancer}, {session}, {host},
{http_port}, {rtmp_url} and {work} replaced, and stops everything it started when the command ends, fails or is
interrupted; its exit status is the command's. Without a command it serves
the session until Ctrl-C, for any number of viewers started by hand.

    live_session.py [--speex] [--size WxH] -- live_viewer --domain {domain} --webcast-id {session} ...
    live_session.py --media-seconds 600
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
from rtmp_test_server import page_size, session_events  # noqa: E402
from demo_pages import write_page  # noqa: E402

RTMP_PORT = 1935


def free_loopback_address(port):
    """A 127.x.y.z address where `port` is free, spread by process so that
    sessions started side by side rarely try the same ones."""
    rng = random.Random(os.getpid() * 7919 + time.monotonic_ns())
    for _ in range(4096):
        host = "127.%d.%d.%d" % (rng.randrange(256), rng.randrange(256), rng.randrange(2, 255))
        s = socket.socket()
        try:
            s.bind((host, port))
            return host
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no loopback address with port %d free" % port)


def free_port(host):
    s = socket.socket()
    try:
        s.bind((host, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def wait_listening(host, port, proc, timeout=20.0):
    """Until something accepts on host:port; false if `proc` exits first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection((host, port), timeout=1.0).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def run_quiet(args):
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], done.stderr[-600:]))


# The red box crossing the picture at mid-height, from its left edge at the
# start, 120 pixels a second.
BOX = (48, 48)


def make_media(path, size, seconds, speex):
    """The session's media: a test pattern with a box crossing it and a
    440 Hz tone."""
    video = ("testsrc=size=%s:rate=25:duration=%d[bg];color=c=red:s=%dx%d:r=25[box];"
             "[bg][box]overlay=x='mod(t*120,W-w)':y=(H-h)/2:shortest=1" % ((size, seconds) + BOX))
    rate = 16000 if speex else 44100
    audio = "sine=frequency=440:sample_rate=%d:duration=%d" % (rate, seconds)
    codec = ["-c:a", "libspeex", "-ar", "16000"] if speex else ["-c:a", "aac", "-b:a", "64k"]
    run_quiet(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", video, "-f", "lavfi",
               "-i", audio, "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "baseline", "-pix_fmt",
               "yuv420p", "-g", "25", "-ac", "1"] + codec + ["-f", "flv", path])


class LiveSession:
    """The session's peers, started by start() and stopped by stop() (also as
    a context manager)."""

    def __init__(self, source_dir, script, session="demo", size="640x360", media_seconds=60, speex=False,
                 work=None, connections=1000):
        self.source_dir = source_dir
        self.script = os.path.abspath(script)
        self.session = session
        self.size = size
        self.media_seconds = media_seconds
        self.speex = speex
        self.own_work = work is None
        self.work = os.path.abspath(work) if work else tempfile.mkdtemp(prefix="qv-live-session.")
        self.connections = connections
        self.procs = []
        self.host = ""
        self.http_port = 0

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def domain(self):
        return "%s:%d" % (self.host, self.http_port)

    @property
    def balancer(self):
        return "http://%s:%d/" % (self.host, self.http_port)

    @property
    def rtmp_url(self):
        return "rtmp://%s:%d/%s/1.flv" % (self.host, RTMP_PORT, self.session)

    @property
    def report(self):
        return os.path.join(self.work, "rtmp-report.jsonl")

    def spawn(self, args, log):
        out = open(os.path.join(self.work, log), "w")
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.procs.append(proc)
        return proc

    def start(self):
        os.makedirs(self.work, exist_ok=True)
        self.host = free_loopback_address(RTMP_PORT)
        self.http_port = free_port(self.host)
        self.media = os.path.join(self.work, "media.flv")
        make_media(self.media, self.size, self.media_seconds, self.speex)
        pages = os.path.join(self.work, "www", "pddata", self.session)
        os.makedirs(pages, exist_ok=True)
        index = 0
        for _, _, kind, args in session_events(self.script):
            if kind == "page" and len(args) >= 2:
                w, h = page_size(args)
                # Slides and text pages in turn, each in its SWF form (what
                # the kit's document view opens) and its PNG form.
                write_page(os.path.join(pages, "%d_%d" % (int(args[0]), int(args[1]))), index, w, h)
                index += 1
        self.start_site()
        server = self.spawn(["/usr/bin/python3", os.path.join(self.source_dir, "testing", "rtmp_test_server.py"),
                             "--host", self.host, "--port", str(RTMP_PORT), "--session", self.script, "--media",
                             self.media, "--report", self.report, "--connections", str(self.connections)],
                            "rtmp-server.log")
        if not wait_listening(self.host, RTMP_PORT, server):
            raise RuntimeError("the RTMP server did not start: see %s/rtmp-server.log" % self.work)

    def login_answer(self):
        """The site's login answer for the session's viewers."""
        site = "http://%s" % self.domain
        return {"result": 1, "siteId": 1, "userId": 1000 + os.getpid() % 100000, "nickName": "Viewer",
                "webcastId": self.session, "webcastSubject": "Demo " + self.session, "servicetype": 0,
                "ablServer": site, "array": [{"code": "line1", "name": "Line", "description": "the demo's"}]}

    def start_site(self):
        w = os.path.join(self.work, "www")
        os.makedirs(os.path.join(w, "tmp"), exist_ok=True)
        ping = '<PingResult result="succeeded" idcid="line1" connectsvr="%s" topsvr="t"/>' % self.host
        answers = {
            "/webcast/static/sdk/js/config.json": {"status": 200, "body": "{}", "type": "application/json"},
            "/webcast/site/loginInfoEnhanced": {"status": 200, "body": json.dumps(self.login_answer()),
                                                 "type": "application/json"},
            "/albcmd/ping": {"status": 200, "body": ping, "type": "text/xml"},
        }
        with open(os.path.join(w, "answers.json"), "w") as f:
            json.dump(answers, f)
        router = os.path.join(self.source_dir, "testing", "site_emulator", "router.php")
        php = shutil.which("php") or "/usr/bin/php"
        proc = self.spawn([php, "-d", "upload_tmp_dir=" + os.path.join(w, "tmp"), "-d", "display_errors=stderr",
                           "-S", self.domain, "-t", w, router], "site.log")
        if not wait_listening(self.host, self.http_port, proc):
            raise RuntimeError("the site emulator did not start: see %s/site.log" % self.work)

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs = []
        if self.own_work:
            shutil.rmtree(self.work, ignore_errors=True)

    def fill(self, text):
        return text.format(domain=self.domain, balancer=self.balancer, session=self.session, host=self.host,
                           http_port=self.http_port, rtmp_url=self.rtmp_url, work=self.work)


def serve(session):
    """Keeps the session up for viewers started by hand until Ctrl-C, or
    until one of its peers stops (an error)."""
    print("join it with: live_viewer --domain %s --webcast-id %s (as many as you like); Ctrl-C stops it"
          % (session.domain, session.session), flush=True)
    while True:
        for proc in session.procs:
            if proc.poll() is not None:
                print("live session: a peer stopped (%s exited %d): see %s" % (proc.args[0], proc.returncode,
                                                                                session.work), file=sys.stderr)
                return 1
        time.sleep(0.5)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--script", default=os.path.join(HERE, "session.script"), help="the session text")
    p.add_argument("--session", default="demo", help="the session id (the RTMP application)")
    p.add_argument("--size", default="640x360", help="the video's size")
    p.add_argument("--media-seconds", type=int, default=60, help="the media's length")
    p.add_argument("--speex", action="store_true", help="Speex audio instead of AAC")
    p.add_argument("--work", default=None, help="a folder to keep the session's files and logs in")
    p.add_argument("command", nargs="*",
                   help="the command to run against the session; without one, the session is served until "
                        "Ctrl-C, for viewers started by hand")
    args = p.parse_args()

    # Stopped by Ctrl-C or a termination alike: the peers are stopped either way.
    def interrupted(signum, _frame):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    source_dir = os.path.dirname(os.path.dirname(HERE))
    session = LiveSession(source_dir, args.script, args.session, args.size, args.media_seconds, args.speex,
                          args.work)
    child = None
    try:
        session.start()
        print("live session %s: site %s, RTMP %s" % (args.session, session.domain, session.rtmp_url),
              flush=True)
        if not args.command:
            return serve(session)
        child = subprocess.Popen([session.fill(a) for a in args.command])
        return child.wait()
    except KeyboardInterrupt:
        print("live session: interrupted", file=sys.stderr)
        return 130
    except (RuntimeError, OSError) as e:
        print("live session: %s" % e, file=sys.stderr)
        return 1
    finally:
        # A second Ctrl-C must not cut the clean-up short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        # A command interrupted with us (Ctrl-C reaches the whole process
        # group) is given time to finish its own way, then asked to stop.
        for stop in (None, "terminate", "kill"):
            if child is None or child.poll() is not None:
                break
            if stop:
                getattr(child, stop)()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
