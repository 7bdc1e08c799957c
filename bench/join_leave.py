#!/usr/bin/python3
"""Memory across join/leave cycles: bench/join_leave_client.cpp joins the
local live session of testing/demo (testing/demo/live_session.py: the site
emulator's router as the site and the balancer, the scripted RTMP server
playing bench/join_leave.script with an ffmpeg-made clip, on a loopback
address of its own) and leaves it CYCLES times in one process through the
live session manager, printing the heap in use and the resident size after
each leave and, at the end, their least-squares slope per cycle after the
warm-up. The session's peers are started before the first join and stopped
when the driver ends, however it ends.

Not part of `make bench`: it has no reference to be timed against, and its
figure, a slope, only stands out of the noise over many cycles (see
docs/MANAGER.md, "Bench").

Usage: join_leave.py BUILD_DIR [--cycles 200] [--stay 4] [--warmup 20] [--settle-ms 1000]
                     [--under "heaptrack -o FILE"] [--quick-exit]
Further options of the driver's environment, such as MALLOC_ARENA_MAX, pass
through to it.
"""
import argparse
import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "testing", "demo"))
from live_session import LiveSession  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build_dir", help="a tree configured with -DQV_BUILD_BENCH=ON and built (make release)")
    p.add_argument("--cycles", type=int, default=200)
    p.add_argument("--stay", type=float, default=4.0, help="seconds in the session after the join result")
    p.add_argument("--warmup", type=int, default=20, help="cycles left out of the slopes")
    p.add_argument("--settle-ms", type=int, default=1000, help="the main loop's time after a leave, before "
                   "the figures are read")
    p.add_argument("--under", default="", help="a command to run the driver under, such as a heap profiler "
                   "(heaptrack -o FILE, valgrind --tool=massif)")
    p.add_argument("--quick-exit", action="store_true", help="the driver ends without its exit handlers and "
                   "static destructors, so that a heap profiler's leak list holds all it kept after its last "
                   "cycle (what it freed in its last moments may be missing from heaptrack's record)")
    args = p.parse_args()
    tool = os.path.join(os.path.abspath(args.build_dir), "bench", "join_leave_client")
    if not os.access(tool, os.X_OK):
        print("no %s: build the benchmarks first (make release)" % tool, file=sys.stderr)
        return 1
    # Every join plays the clip from its start: it outlasts the stay. One
    # RTMP connection a join, and a few for reconnections.
    with LiveSession(ROOT, os.path.join(HERE, "join_leave.script"), size="640x360",
                     media_seconds=int(args.stay) + 10, connections=args.cycles * 2 + 10) as session:
        print("live session: site %s, RTMP %s" % (session.domain, session.rtmp_url), flush=True)
        command = shlex.split(args.under) + [tool, session.domain, session.session, "--cycles",
                                             str(args.cycles), "--stay", str(args.stay), "--warmup",
                                             str(args.warmup), "--settle-ms", str(args.settle_ms)]
        return subprocess.call(command + (["--quick-exit"] if args.quick_exit else []))


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError) as e:
        print("join_leave: %s" % e, file=sys.stderr)
        sys.exit(1)
