#!/usr/bin/python3
"""Makes the audio bodies that a speaker server plays on "webvoice": the
other speakers' Speex packets inside RTMP audio messages, each behind the
FLV tag byte and an RTP header.

Written from the body layout of the speaker protocol on its own, so that it
shares no code with the client under test:
  Speex: 0xB6, then RTP with V=3, X=1, PT=97 (sequence number, timestamp =
  packet counter x 960, SSRC), the extension word (bits 31-28 the speaker's
  channel id, 15-0 its level), a 4-byte little-endian message timestamp,
  then one Speex packet of three 20 ms wideband frames.
  AAC: a tag byte with sound format 10, one more byte, RTP with V=2 and
  PT=105, the extension word when X is set, then the payload.

The Speex packets come from ffmpeg's libspeex (three frames a packet) via
an FLV file: each FLV audio tag holds one packet behind its tag byte.

  --wav NAME=path     a 16 kHz mono WAV to encode (repeatable)
  --plan path         JSON list of bodies, each {"wav": NAME, "packet": i,
                      "channel": c, "seq": s, "ssrc": x, "level": l,
                      "version": 3, "pt": 97, "aac": false, "cut": n (keep
                      only the first n bytes), "ts": ms}
  --out path          JSON lines {"type": 8, "ts": ms, "hex": body}
  --packets-dir dir   where NAME.flv (ffmpeg's FLV) is written, and reused by
                      later calls (default: the folder of --out)
"""
import argparse
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtmp_test_server import flv_tags  # noqa: E402  (the FLV tag walker of the test server)


def speex_packets(wav, flv):
    # An FLV made by an earlier call for the same WAV is reused.
    if not os.path.exists(flv) or os.path.getmtime(flv) < os.path.getmtime(wav):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-ar", "16000", "-ac", "1", "-c:a", "libspeex",
                        "-frames_per_packet", "3", "-cbr_quality", "8", "-f", "flv", flv], check=True)
    return [body[1:] for ttype, _, body in flv_tags(flv) if ttype == 8 and body]


def body_of(item, payload):
    version = item.get("version", 3)
    aac = item.get("aac", False)
    pt = item.get("pt", 105 if aac else 97)
    extension = item.get("extension", True)
    first = (version << 6) | (0x10 if extension else 0)
    rtp = struct.pack(">BBHII", first, pt & 0x7F, item["seq"] & 0xFFFF, (item.get("counter", item["seq"]) * 960)
                      & 0xFFFFFFFF, item.get("ssrc", 1))
    if extension:
        rtp += struct.pack(">I", ((item.get("channel", 0) & 15) << 28) | (len(payload) & 0xFFF) << 16
                           | (item.get("level", 5) & 0xFFFF))
    if version == 3:
        rtp += struct.pack("<I", item.get("ts", 0))
    head = bytes([0xAF, 0x01]) if aac else bytes([0xB6])
    body = head + rtp + payload
    if "cut" in item:
        body = body[:item["cut"]]
    return body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wav", action="append", default=[])
    p.add_argument("--plan", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--packets-dir", default="")
    a = p.parse_args()
    work = a.packets_dir or os.path.dirname(os.path.abspath(a.out))
    packets = {}
    for pair in a.wav:
        name, path = pair.split("=", 1)
        packets[name] = speex_packets(path, os.path.join(work, name + ".flv"))
    with open(a.plan) as f:
        plan = json.load(f)
    with open(a.out, "w") as out:
        for item in plan:
            if "wav" in item:
                payload = packets[item["wav"]][item.get("packet", 0)]
            else:
                payload = bytes.fromhex(item.get("payload_hex", ""))
            out.write(json.dumps({"type": 8, "ts": item.get("ts", 0), "hex": body_of(item, payload).hex()}) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
