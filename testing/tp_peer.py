#!/usr/bin/python3
"""A scripted TP peer for tests, on 127.0.0.1 only.

    tp_peer.py listen PORT STEP...    accept one TCP connection, then run the steps
    tp_peer.py connect PORT STEP...   connect, then run the steps

Steps, in order:
    send:PDU        send one PDU (below)
    expect:TYPE     read until a PDU of that type number arrived (others are logged)
    hold            read and log until the connection closes
    silent          keep the connection open, read nothing, until killed

PDUs (little-endian, as the wire table has them):
    connreq:ID  connresp:N  disconn:N  keepalive  data:TEXT  raw:HEX

Every PDU received is logged on standard output as "pdu TYPE HEX-OF-WHOLE-PDU";
"closed" when the peer closes; "listening" once the socket listens.
"""
import socket
import struct
import sys
import time

FIXED = [2, 5, 5, 1, 2, 5, 5, 5, 7, 11, 3, 7, 9, 9, 8, 12]


def encode(pdu):
    kind, _, arg = pdu.partition(":")
    if kind == "connreq":
        ident = arg.encode()
        return struct.pack("<BB", 0, len(ident)) + ident
    if kind == "connresp":
        return struct.pack("<BI", 1, int(arg) & 0xFFFFFFFF)
    if kind == "disconn":
        return struct.pack("<BI", 2, int(arg) & 0xFFFFFFFF)
    if kind == "keepalive":
        return b"\x03"
    if kind == "data":
        body = arg.encode()
        if len(body) < 256:
            return struct.pack("<BB", 4, len(body)) + body
        return struct.pack("<BI", 5, len(body)) + body
    if kind == "raw":
        return bytes.fromhex(arg)
    raise SystemExit("unknown pdu " + pdu)


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.closed = False

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            self.closed = True
            print("closed", flush=True)
            return False
        self.buf += chunk
        return True

    def need(self, n):
        while len(self.buf) < n:
            if self.closed or not self.fill():
                return False
        return True

    def next_pdu(self):
        if not self.need(1):
            return None
        kind = self.buf[0]
        if kind >= 16:
            pdu, self.buf = self.buf, b""
            return kind, pdu
        fixed = FIXED[kind]
        if not self.need(fixed):
            return None
        length = 0
        if kind in (0, 4):
            length = self.buf[1]
        elif kind == 5:
            length = struct.unpack_from("<I", self.buf, 1)[0]
        if not self.need(fixed + length):
            return None
        pdu, self.buf = self.buf[: fixed + length], self.buf[fixed + length :]
        return kind, pdu


def run(sock, steps):
    reader = Reader(sock)
    for step in steps:
        if step.startswith("send:"):
            sock.sendall(encode(step[5:]))
        elif step.startswith("expect:"):
            want = int(step[7:])
            while True:
                got = reader.next_pdu()
                if got is None:
                    return
                print("pdu %d %s" % (got[0], got[1].hex()), flush=True)
                if got[0] == want:
                    break
        elif step == "hold":
            while True:
                got = reader.next_pdu()
                if got is None:
                    return
                print("pdu %d %s" % (got[0], got[1].hex()), flush=True)
        elif step == "silent":
            while True:
                time.sleep(1)
        else:
            raise SystemExit("unknown step " + step)


def main():
    role, port, steps = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    if role == "listen":
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", port))
        server.listen(1)
        print("listening", flush=True)
        sock, _ = server.accept()
    else:
        sock = socket.create_connection(("127.0.0.1", port))
    run(sock, steps)
    sock.close()


if __name__ == "__main__":
    main()
