#!/usr/bin/python3
"""A lossy UDP relay for tests, on 127.0.0.1 only.

    udp_loss_relay.py LISTEN_PORT TARGET_PORT STATS_FILE [--seed N] [--loss P]
                      [--delay MS] [--reorder P] [--dup P]

Datagrams from the first client to LISTEN_PORT go to TARGET_PORT from one
socket of the relay; answers go back to that client. In each direction a
datagram is dropped with probability P (--loss), held back by --delay ms,
sent out of order (an extra delay of one to three --delay) with --reorder,
and sent twice with --dup; the pseudo-random choices follow --seed. Every
datagram forwarded is counted by direction and by its first byte (the TP PDU
type); the bytes the two ends sent, before any drop, are counted too
(up_sent_bytes, down_sent_bytes). The counts are written as JSON to
STATS_FILE every 200 ms and at exit.
"listening" is printed once the relay is ready.
"""
import argparse
import heapq
import json
import random
import select
import signal
import socket
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("listen", type=int)
    p.add_argument("target", type=int)
    p.add_argument("stats")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--loss", type=float, default=0.0)
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--reorder", type=float, default=0.0)
    p.add_argument("--dup", type=float, default=0.0)
    a = p.parse_args()
    rng = random.Random(a.seed)

    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", a.listen))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.bind(("127.0.0.1", 0))
    target = ("127.0.0.1", a.target)
    client = None
    counts = {"up": {}, "down": {}, "up_bytes": 0, "down_bytes": 0, "up_sent_bytes": 0, "down_sent_bytes": 0}
    queue = []
    serial = 0
    last_write = 0.0

    def write_stats():
        with open(a.stats + ".tmp", "w") as f:
            json.dump(counts, f)
        import os
        os.replace(a.stats + ".tmp", a.stats)

    def stop(*_):
        write_stats()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    print("listening", flush=True)

    def schedule(data, direction):
        nonlocal serial
        counts[direction + "_sent_bytes"] += len(data)
        if rng.random() < a.loss:
            return
        copies = 2 if rng.random() < a.dup else 1
        for _ in range(copies):
            delay = a.delay
            if rng.random() < a.reorder:
                delay += a.delay * rng.randint(1, 3) + 1.0
            serial += 1
            heapq.heappush(queue, (time.monotonic() + delay / 1000.0, serial, direction, data))

    while True:
        now = time.monotonic()
        timeout = 0.2
        if queue:
            timeout = max(0.0, min(timeout, queue[0][0] - now))
        readable, _, _ = select.select([front, back], [], [], timeout)
        for sock in readable:
            data, addr = sock.recvfrom(65536)
            if sock is front:
                client = addr
                schedule(data, "up")
            else:
                schedule(data, "down")
        now = time.monotonic()
        while queue and queue[0][0] <= now:
            _, _, direction, data = heapq.heappop(queue)
            kind = str(data[0]) if data else "empty"
            counts[direction][kind] = counts[direction].get(kind, 0) + 1
            counts[direction + "_bytes"] += len(data)
            if direction == "up":
                back.sendto(data, target)
            elif client:
                front.sendto(data, client)
        if now - last_write > 0.2:
            write_stats()
            last_write = now


if __name__ == "__main__":
    main()
