#!/usr/bin/python3
"""Splits a capture of the screen-share relay's TCP stream into its frames.

The wire: every frame is an unsigned 32-bit little-endian payload length L
and L payload bytes. A payload is a heartbeat (the four bytes AB CD 00 00),
a status (u32 type 0, u32 value) or video (u32 type 1, u32 frame type,
i32 width, i32 height, H.264 bytes to the end).

Prints a JSON summary on standard output; --h264 writes the video payloads'
H.264 bytes one after the other (an Annex B stream), --payloads writes each
payload to a numbered file of its own (fuzz seeds).
"""
import argparse
import json
import os
import struct
import sys

HEARTBEAT = b"\xab\xcd\x00\x00"


def split(data):
    at = 0
    payloads = []
    while len(data) - at >= 4:
        (length,) = struct.unpack_from("<I", data, at)
        if len(data) - at - 4 < length:
            break
        payloads.append(data[at + 4:at + 4 + length])
        at += 4 + length
    return payloads, len(data) - at


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("capture")
    parser.add_argument("--h264")
    parser.add_argument("--payloads")
    args = parser.parse_args()
    with open(args.capture, "rb") as f:
        data = f.read()
    payloads, trailing = split(data)
    summary = {"frames": len(payloads), "heartbeats": 0, "status": [], "video": [], "other": 0,
               "short": 0, "trailing": trailing}
    h264 = bytearray()
    for payload in payloads:
        if payload == HEARTBEAT:
            summary["heartbeats"] += 1
        elif len(payload) < 4:
            summary["short"] += 1
        else:
            (kind,) = struct.unpack_from("<I", payload, 0)
            if kind == 0 and len(payload) >= 8:
                summary["status"].append(struct.unpack_from("<I", payload, 4)[0])
            elif kind == 1 and len(payload) >= 16:
                frame_type, width, height = struct.unpack_from("<Iii", payload, 4)
                body = payload[16:]
                nal = body[4] & 0x1F if len(body) > 4 and body[:4] == b"\x00\x00\x00\x01" else -1
                summary["video"].append({"type": frame_type, "width": width, "height": height,
                                         "size": len(body), "nal": nal})
                h264 += body
            elif kind in (0, 1):
                summary["short"] += 1
            else:
                summary["other"] += 1
    if args.h264:
        with open(args.h264, "wb") as f:
            f.write(h264)
    if args.payloads:
        os.makedirs(args.payloads, exist_ok=True)
        for i, payload in enumerate(payloads):
            with open(os.path.join(args.payloads, "payload-%03d.bin" % i), "wb") as f:
                f.write(payload)
    json.dump(summary, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
