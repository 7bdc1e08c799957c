#!/usr/bin/python3
"""One-shot RTMP server for bench/rtmp_recv.sh: plays one FLV file to one
client as fast as the socket takes it, then ends the stream and exits.

ffmpeg's own listen mode cannot stand in here: it refuses the commands a
client sends as AMF3-enveloped messages (type 17), which the kit's session
uses for createStream and play as Flash clients do. This server takes both
forms. The whole stream is cut into chunks before the client connects, so the
server costs one sendall while the clients are timed.

Usage: rtmp_flv_server.py --port N --flv FILE [--chunk 4096]
Prints "stream <audio and video messages> <their bytes> <data messages>"
and then "listening" on stdout once the socket accepts connections.
"""
import argparse
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from rtmp_test_server import Closed, Conn, a_null, a_num, a_obj, a_str, flv_tags  # noqa: E402

CSID = {8: 4, 9: 6, 18: 5}  # audio, video, data


def chunk_stream(path, sid, chunk):
    """The whole FLV as RTMP messages on message stream sid, cut at chunk,
    with the count of audio and video messages, their bytes, and the count
    of data messages."""
    out = []
    av = av_bytes = data = 0
    for ttype, ts, body in flv_tags(path):
        csid = CSID.get(ttype)
        if csid is None:
            continue
        if ttype == 18:
            data += 1
        else:
            av += 1
            av_bytes += len(body)
        hdr = bytes([csid]) + min(ts, 0xFFFFFF).to_bytes(3, "big") + len(body).to_bytes(3, "big")
        hdr += bytes([ttype]) + struct.pack("<I", sid)
        if ts >= 0xFFFFFF:
            hdr += struct.pack(">I", ts)
        out.append(hdr + body[:chunk])
        for i in range(chunk, len(body), chunk):
            out.append(bytes([0xC0 | csid]) + body[i:i + chunk])
    return b"".join(out), (av, av_bytes, data)


def status(code):
    return a_obj([("level", a_str("status")), ("code", a_str(code))])


def serve(c, args, stream):
    c.handshake()
    connect = c.next_command()
    if connect["name"] != "connect":
        raise ValueError("first command is not connect")
    c.control(5, struct.pack(">I", 2500000))
    c.control(6, struct.pack(">IB", 2500000, 2))
    c.control(1, struct.pack(">I", args.chunk))
    c.out_chunk = args.chunk
    c.command("_result", connect["tid"], a_obj([("fmsVer", a_str("FMS/3,5,7,7009"))]),
              status("NetConnection.Connect.Success"))
    while True:
        cmd = c.next_command(timeout=30.0)
        if cmd["name"] == "createStream":
            c.command("_result", cmd["tid"], a_null(), a_num(1))
        elif cmd["name"] == "play":
            c.command("onStatus", 0, a_null(), status("NetStream.Play.Start"), sid=1, csid=5)
            c.send_raw(stream)
            c.command("onStatus", 0, a_null(), status("NetStream.Play.Stop"), sid=1, csid=5)
            return


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--flv", required=True)
    p.add_argument("--chunk", type=int, default=4096)
    args = p.parse_args()
    stream, counts = chunk_stream(args.flv, 1, args.chunk)
    print("stream %d %d %d" % counts, flush=True)
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", args.port))
    ls.listen(1)
    print("listening", flush=True)
    s, _ = ls.accept()
    ls.close()
    try:
        serve(Conn(s, lambda *a, **k: None), args, stream)
        s.shutdown(socket.SHUT_WR)
        # Let the client read everything and close first.
        s.settimeout(30.0)
        while s.recv(65536):
            pass
    except (Closed, TimeoutError, ValueError, OSError) as e:
        print("connection ended: %r" % e, file=sys.stderr)
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main())
