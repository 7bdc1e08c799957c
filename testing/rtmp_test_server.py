#!/usr/bin/python3
"""A small scripted RTMP server for the RTMP client tests.

It listens on 127.0.0.1 (or another loopback address given with --host),
serves each connection on a thread of its own and plays one scenario:
"commands" (connect, createStream/play, the server command and notification
vocabulary, Set Chunk Size, PingRequest, Window Ack Size), an authentication
flow ("adobe", "llnw"), or "script": a JSON file (--script) that says per
application whether and which "onJoinResult" to send, how to answer
createStream, play and publish ("start", "error" for a status of level
"error", or "silence"; "create_id" answers every createStream with that one
stream id, as nginx-rtmp does; "publish_details" puts a "details" text into
the publish status; "until": "play" goes on answering after a started
publish until a play has started too, as a speaker's connection publishes
and then plays), then lists steps:
  {"command": name, "args": [values], "tid": n}
                                        a command (type 20, transaction n, default 0)
  {"data": name, "args": [values]}      a data message (type 18)
  {"flv": path, "paced": bool}          the file's audio and video tags
  {"bodies": path, "gap": seconds}      audio (or video) messages from a file of
                                        JSON lines {"type": 8, "ts": ms, "hex": body}
  {"play_stop": true}                   "NetStream.Play.Stop"
  {"silence": seconds}                  only reads (and reports) for a while
  {"wait_command": name, "timeout": s}  reads until that command arrives
  {"close": true}                       closes the connection
  {"media": path}                       streams the file's audio and video tags,
                                        paced by their time stamps, beside the
                                        steps that follow
  {"at": seconds}                       reads (and reports) until that time after
                                        the first step
Values are typed: {"number": x}, {"boolean": b}, {"string": s},
{"null": null}, {"undefined": null}, {"object": {k: value}},
{"ecma": {k: value}}, {"bytes3": text} (an AMF3 byte array). The script
scenario reports every received command whole ("received": message type,
transaction id, each value with its AMF0 marker) and every received audio
and video message ("media": type, timestamp, length, first bytes).
Everything it observes goes as JSON lines to the report file, flushed at
once, so the test can check it.

--session reads a live session from a text file instead (see
session_script()): one timed step a line, for any application, with the
media of --media.

Its AMF0 writer/reader and its chunking are written here on their own from the
public RTMP and AMF0 descriptions, so that they share no code with the client
under test.
"""
import argparse
import base64
import hashlib
import json
import os
import select
import shlex
import socket
import struct
import sys
import threading
import time
from xml.sax.saxutils import escape, quoteattr

# ---------------------------------------------------------------- AMF0 writer


def a_num(v):
    return b"\x00" + struct.pack(">d", float(v))


def a_bool(v):
    return b"\x01" + (b"\x01" if v else b"\x00")


def a_str(s):
    b = s.encode("utf-8")
    if len(b) < 0x10000:
        return b"\x02" + struct.pack(">H", len(b)) + b
    return b"\x0c" + struct.pack(">I", len(b)) + b


def a_null():
    return b"\x05"


def a_undefined():
    return b"\x06"


def typed(v):
    """One value of a script in AMF0."""
    (kind, x), = v.items()
    if kind == "number":
        return a_num(x)
    if kind == "boolean":
        return a_bool(x)
    if kind == "string":
        return a_str(x)
    if kind == "null":
        return a_null()
    if kind == "undefined":
        return a_undefined()
    if kind == "object":
        return a_obj([(k, typed(y)) for k, y in x.items()])
    if kind == "ecma":
        return a_ecma([(k, typed(y)) for k, y in x.items()])
    if kind == "bytes3":
        return a3_bytes(x.encode("utf-8"))
    raise ValueError("unknown value kind %s" % kind)


def _key(k):
    b = k.encode("utf-8")
    return struct.pack(">H", len(b)) + b


def a_obj(pairs):
    return b"\x03" + b"".join(_key(k) + v for k, v in pairs) + b"\x00\x00\x09"


def a_ecma(pairs):
    return b"\x08" + struct.pack(">I", len(pairs)) + b"".join(_key(k) + v for k, v in pairs) + b"\x00\x00\x09"


def u29(v):
    if v < 0x80:
        return bytes([v])
    if v < 0x4000:
        return bytes([(v >> 7) | 0x80, v & 0x7F])
    if v < 0x200000:
        return bytes([(v >> 14) | 0x80, ((v >> 7) & 0x7F) | 0x80, v & 0x7F])
    return bytes([(v >> 22) | 0x80, ((v >> 15) & 0x7F) | 0x80, ((v >> 8) & 0x7F) | 0x80, v & 0xFF])


def a3_bytes(data):
    # AVM+ switch, AMF3 ByteArray marker, inline length.
    return b"\x11\x0c" + u29(len(data) * 2 + 1) + data


# ---------------------------------------------------------------- AMF0 reader


class AmfReader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def more(self):
        return self.p < len(self.d)

    def take(self, n):
        if self.p + n > len(self.d):
            raise ValueError("AMF value runs past the message")
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def short_str(self):
        (n,) = struct.unpack(">H", self.take(2))
        return self.take(n).decode("utf-8", "replace")

    def props(self):
        out = {}
        while True:
            k = self.short_str()
            if k == "" and self.d[self.p:self.p + 1] == b"\x09":
                self.p += 1
                return out
            out[k] = self.value()

    def value(self):
        m = self.take(1)[0]
        if m == 0:
            return struct.unpack(">d", self.take(8))[0]
        if m == 1:
            return self.take(1)[0] != 0
        if m == 2:
            return self.short_str()
        if m == 3:
            return self.props()
        if m in (5, 6):
            return None
        if m == 8:
            self.take(4)
            return self.props()
        if m == 10:
            (n,) = struct.unpack(">I", self.take(4))
            return [self.value() for _ in range(n)]
        if m == 12:
            (n,) = struct.unpack(">I", self.take(4))
            return self.take(n).decode("utf-8", "replace")
        raise ValueError("unsupported AMF0 marker %d" % m)

    def all(self):
        out = []
        while self.more():
            out.append(self.value())
        return out

    def all_marked(self):
        """Every value with its AMF0 marker, so that null (5) and undefined
        (6) stay apart."""
        out = []
        while self.more():
            marker = self.d[self.p]
            out.append({"m": marker, "v": self.value()})
        return out


# ---------------------------------------------------------------- FLV


def flv_tags(path):
    """Yields (type, timestamp, payload) of each tag of an FLV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] != b"FLV":
        raise ValueError("not an FLV file")
    pos = struct.unpack(">I", data[5:9])[0] + 4  # header, then the first previous-tag size
    while pos + 11 <= len(data):
        ttype = data[pos] & 0x1F
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        ts = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
        body = data[pos + 11:pos + 11 + size]
        if len(body) < size:
            break
        yield ttype, ts, body
        pos += 11 + size + 4


# ---------------------------------------------------------------- chunking


class Closed(Exception):
    pass


class Conn:
    def __init__(self, sock, report):
        self.s = sock
        self.report = report
        self.buf = b""
        self.in_chunk = 128
        self.out_chunk = 128
        self.streams = {}
        self.bytes_out = 0
        self.acks = []
        self.pongs = []
        self.commands = []
        self.media = []  # (type, timestamp, payload) of received audio and video
        self.send_lock = threading.Lock()  # a message's chunks go out together
        self.closed = threading.Event()

    def read(self, n, timeout=10.0):
        while len(self.buf) < n:
            r, _, _ = select.select([self.s], [], [], timeout)
            if not r:
                raise TimeoutError("peer silent")
            d = self.s.recv(65536)
            if not d:
                raise Closed()
            self.buf += d
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send_raw(self, data):
        self.s.sendall(data)
        self.bytes_out += len(data)

    def handshake(self):
        c0c1 = self.read(1537)
        if c0c1[0] != 3:
            raise ValueError("C0 is not version 3")
        s1 = struct.pack(">II", 0, 0) + os.urandom(1528)
        self.send_raw(b"\x03" + s1 + c0c1[1:])
        self.read(1536)  # C2

    def read_message(self, timeout=10.0):
        """Returns (type, message stream id, timestamp, payload) of the next
        complete message."""
        while True:
            b0 = self.read(1, timeout)[0]
            fmt, csid = b0 >> 6, b0 & 0x3F
            if csid == 0:
                csid = 64 + self.read(1)[0]
            elif csid == 1:
                b = self.read(2)
                csid = 64 + b[0] + 256 * b[1]
            st = self.streams.get(csid)
            if st is None:
                if fmt != 0:
                    raise ValueError("chunk stream %d starts with type %d" % (csid, fmt))
                st = self.streams[csid] = {"ts": 0, "delta": 0, "len": 0, "type": 0, "sid": 0, "data": b""}
            if fmt <= 2:
                ts = int.from_bytes(self.read(3), "big")
                if fmt <= 1:
                    st["len"] = int.from_bytes(self.read(3), "big")
                    st["type"] = self.read(1)[0]
                if fmt == 0:
                    st["sid"] = struct.unpack("<I", self.read(4))[0]
                if ts == 0xFFFFFF:
                    ts = struct.unpack(">I", self.read(4))[0]
                if fmt == 0:
                    st["ts"], st["delta"] = ts, 0
                else:
                    st["delta"] = ts
                    st["ts"] += ts
            elif not st["data"]:
                st["ts"] += st["delta"]
            n = min(self.in_chunk, st["len"] - len(st["data"]))
            st["data"] += self.read(n)
            if len(st["data"]) >= st["len"]:
                data, st["data"] = st["data"], b""
                return st["type"], st["sid"], st["ts"], data

    def send(self, csid, mtype, sid, payload, ts=0):
        hdr = bytes([csid]) + min(ts, 0xFFFFFF).to_bytes(3, "big") + len(payload).to_bytes(3, "big")
        hdr += bytes([mtype]) + struct.pack("<I", sid)
        if ts >= 0xFFFFFF:
            hdr += struct.pack(">I", ts)
        with self.send_lock:
            out = [hdr + payload[:self.out_chunk]]
            for i in range(self.out_chunk, len(payload), self.out_chunk):
                out.append(bytes([0xC0 | csid]) + payload[i:i + self.out_chunk])
            self.send_raw(b"".join(out))

    def command(self, name, tid, *args, sid=0, csid=3):
        self.send(csid, 20, sid, a_str(name) + a_num(tid) + b"".join(args))

    def data(self, name, *args, sid=1, ts=0):
        self.send(5, 18, sid, a_str(name) + b"".join(args), ts)

    def control(self, mtype, payload):
        self.send(2, mtype, 0, payload)

    def next_command(self, timeout=10.0):
        """Reads until a command arrives; protocol messages are noted."""
        while True:
            cmd = self.next_message(timeout)
            if cmd is not None:
                return cmd

    def next_message(self, timeout=10.0):
        """Reads one message: a command is returned, anything else noted."""
        mtype, sid, ts, data = self.read_message(timeout)
        if mtype == 1:
            size = struct.unpack(">I", data)[0]
            self.report("client_chunk_size", size=size)
            if not 1 <= size <= 0x7FFFFFFF:
                raise ValueError("bad chunk size")
            self.in_chunk = size
        elif mtype == 3:
            self.acks.append(struct.unpack(">I", data)[0])
        elif mtype == 4:
            event = struct.unpack(">H", data[:2])[0]
            if event == 7:
                self.pongs.append(struct.unpack(">I", data[2:6])[0])
        elif mtype in (17, 20):
            body = data[1:] if mtype == 17 else data
            values = AmfReader(body).all()
            cmd = {"name": values[0], "tid": values[1], "args": values[2:], "type": mtype, "sid": sid,
                   "marked": AmfReader(body).all_marked()[2:]}
            self.commands.append(cmd)
            return cmd
        elif mtype in (8, 9):
            self.media.append((mtype, ts, data))
        return None


# ---------------------------------------------------------------- scenarios


def adobe_response(user, salt, password, opaque, challenge, cchallenge):
    md5b64 = lambda s: base64.b64encode(hashlib.md5(s.encode()).digest()).decode()
    return md5b64(md5b64(user + salt + password) + opaque + challenge + cchallenge)


def llnw_response(user, password, app, nonce, cnonce):
    hexmd5 = lambda s: hashlib.md5(s.encode()).hexdigest()
    path = "publish:/" + app + ("" if "/" in app else "/_definst_")
    return hexmd5(hexmd5(user + ":live:" + password) + ":" + nonce + ":00000001:" + cnonce + ":auth:" + hexmd5(path))


def query_of(app):
    if "?" not in app:
        return {}
    out = {}
    for pair in app.split("?", 1)[1].split("&"):
        k, _, v = pair.partition("=")
        out[k] = v
    return out


class Server:
    def __init__(self, args):
        self.args = args
        self.report_file = open(args.report, "a", buffering=1)
        self.salt, self.challenge, self.opaque, self.nonce = "s4ltX", "ch4llY", "0paqZ", "n0nceW"
        self.lock = threading.Lock()
        self.script = {}
        if args.script:
            with open(args.script) as f:
                self.script = json.load(f)
        if args.session:
            self.script = {"apps": {"*": session_script(args.session, args.media)}, "linger": 3600}

    def report(self, event, **kw):
        kw["event"] = event
        with self.lock:
            self.report_file.write(json.dumps(kw) + "\n")
            self.report_file.flush()

    def refuse(self, c, description):
        c.command("_error", 1, a_null(), a_obj([("level", a_str("error")),
                                                 ("code", a_str("NetConnection.Connect.Rejected")),
                                                 ("description", a_str(description))]))

    def accept(self, c):
        c.command("_result", 1, a_obj([("fmsVer", a_str("FMS/3,5,7,7009"))]),
                  a_obj([("level", a_str("status")), ("code", a_str("NetConnection.Connect.Success")),
                         ("description", a_str("Connection succeeded."))]), csid=3)

    def check_auth(self, c, connect):
        """Runs one step of the authentication flow; True when connected."""
        a = self.args
        app, tcurl = connect["app"], connect["tcUrl"]
        q = query_of(app)
        suffix = app[app.find("?"):] if "?" in app else ""
        self.report("auth_connect", app=app, tcUrl=tcurl, flashVer=connect.get("flashVer", ""),
                    same_suffix=bool(suffix) and tcurl.endswith(suffix))
        if a.scenario == "adobe":
            if q.get("authmod") != "adobe":
                self.refuse(c, "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ")
                return False
            if "response" not in q:
                self.refuse(c, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=%s&salt=%s"
                               "&challenge=%s&opaque=%s" % (q.get("user", ""), self.salt, self.challenge,
                                                            self.opaque))
                return False
            want = adobe_response(a.user, self.salt, a.password, q.get("opaque", ""), self.challenge,
                                  q.get("challenge", ""))
            ok = q["response"] == want and q.get("opaque") == self.opaque and len(q.get("challenge", "")) == 8
        else:
            if "response" not in q:
                self.refuse(c, "[ AccessManager.Reject ] : [ authmod=llnw ] : ?reason=needauth&user=%s&nonce=%s"
                               % (a.user, self.nonce))
                return False
            base_app = app.split("?", 1)[0]
            want = llnw_response(a.user, a.password, base_app, self.nonce, q.get("cnonce", ""))
            ok = (q["response"] == want and q.get("nonce") == self.nonce and q.get("nc") == "00000001"
                  and len(q.get("cnonce", "")) == 8)
        self.report("auth_result", ok=ok)
        if not ok:
            self.refuse(c, "[ AccessManager.Reject ] : [ authmod=%s ] : ?reason=authfailed" % a.scenario)
            return False
        return True

    def serve(self, c):
        c.handshake()
        connect = c.next_command()
        if connect["name"] != "connect":
            raise ValueError("first command is not connect")
        obj = connect["args"][0] if connect["args"] and isinstance(connect["args"][0], dict) else {}
        self.report("connect", tid=connect["tid"], type=connect["type"], app=obj.get("app", ""),
                    tcUrl=obj.get("tcUrl", ""), flashVer=obj.get("flashVer", ""))
        if self.args.scenario in ("adobe", "llnw") and not self.check_auth(c, obj):
            c.next_command(timeout=5.0)  # until the client closes
            return
        c.control(5, struct.pack(">I", self.args.window))
        c.control(6, struct.pack(">IB", self.args.window, 2))
        c.control(1, struct.pack(">I", 4096))
        c.out_chunk = 4096
        self.accept(c)
        if self.args.scenario == "script":
            self.serve_script(c, obj.get("app", "").split("?", 1)[0])
            return
        if self.args.scenario == "commands":
            c.command("onJoinResult", 0, a_null(), a_num(0))
        stream_id = 0
        while True:
            cmd = c.next_command(timeout=10.0)
            name = cmd["name"]
            self.report("command", name=name, tid=cmd["tid"], type=cmd["type"], sid=cmd["sid"],
                        args=[x for x in cmd["args"] if isinstance(x, (str, int, float))])
            if name == "createStream":
                stream_id += 1
                c.command("_result", cmd["tid"], a_null(), a_num(stream_id))
            elif name == "publish":
                c.command("onStatus", 0, a_null(), a_obj([("level", a_str("status")),
                                                           ("code", a_str("NetStream.Publish.Start")),
                                                           ("details", a_str(str(cmd["sid"])))]), sid=cmd["sid"])
            elif name == "play":
                c.command("onStatus", 0, a_null(), a_obj([("level", a_str("status")),
                                                           ("code", a_str("NetStream.Play.Start"))]),
                          sid=cmd["sid"])
                self.play_script(c, cmd["sid"])
                return

    def serve_script(self, c, app, stream_id=0):
        """The script scenario after connect: the application's entry."""
        apps = self.script.get("apps", {})
        entry = apps.get(app, apps.get("*", {}))
        if entry.get("join_result") is not None:
            c.command("onJoinResult", 0, a_null(), a_num(entry["join_result"]))
        deadline = time.monotonic() + 30.0
        while True:
            cmd = self.next_reported(c, app, timeout=max(0.1, deadline - time.monotonic()))
            name = cmd["name"]
            if name == "createStream":
                if entry.get("create", "start") == "silence":
                    continue
                stream_id = entry.get("create_id", stream_id + 1)
                c.command("_result", cmd["tid"], a_null(), a_num(stream_id))
            elif name in ("play", "publish"):
                answer = entry.get(name, "start")
                if answer == "silence":
                    break
                level = "error" if answer == "error" else "status"
                code = {"play": {"start": "NetStream.Play.Start", "error": "NetStream.Play.StreamNotFound"},
                        "publish": {"start": "NetStream.Publish.Start",
                                    "error": "NetStream.Publish.BadName"}}[name][answer]
                status = [("level", a_str(level)), ("code", a_str(code))]
                if name == "publish" and "publish_details" in entry:
                    status.append(("details", a_str(entry["publish_details"])))
                c.command("onStatus", 0, a_null(), a_obj(status), sid=cmd["sid"])
                if answer == "start" and entry.get("until", name) == name:
                    break
        self.run_steps(c, app, entry.get("steps", []), stream_id or 1)

    def next_reported(self, c, app, timeout):
        """The next command, reported whole; media received so far is reported too."""
        try:
            cmd = c.next_command(timeout=timeout)
        finally:
            self.report_media(c, app)
        self.report_received(app, cmd)
        return cmd

    def report_received(self, app, cmd):
        self.report("received", app=app, name=cmd["name"], tid=cmd["tid"], type=cmd["type"], sid=cmd["sid"],
                    values=cmd["marked"])

    def report_media(self, c, app):
        for mtype, ts, data in c.media:
            self.report("media", app=app, type=mtype, ts=ts, length=len(data), head=data[:8].hex(),
                        body=data[:32].hex())
        c.media = []

    def read_for(self, c, app, seconds, until=None):
        # Message by message, so that a client's acknowledgements and pings
        # do not carry the wait past its end.
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            try:
                cmd = c.next_message(timeout=left)
            except TimeoutError:
                return False
            finally:
                self.report_media(c, app)
            if cmd is None:
                continue
            self.report_received(app, cmd)
            if until is not None and cmd["name"] == until:
                return True

    def stream_media(self, c, app, path, sid):
        """The file's tags, paced by their time stamps, until it ends or the
        connection goes; its script data (onMetaData) too, as a live server
        passes on the publisher's."""
        start = time.monotonic()
        sent = 0
        try:
            for ttype, ts, body in flv_tags(path):
                if ttype not in (8, 9, 18):
                    continue
                if c.closed.wait(max(0.0, start + ts / 1000.0 - time.monotonic())):
                    return
                c.send({8: 4, 9: 6, 18: 5}[ttype], ttype, sid, body, ts=ts)
                sent += 1
        except OSError:
            return
        self.report("media_sent", app=app, path=path, tags=sent)

    def run_steps(self, c, app, steps, sid):
        begin = time.monotonic()
        for step in steps:
            if "media" in step:
                threading.Thread(target=self.stream_media, args=(c, app, step["media"], sid), daemon=True).start()
            elif "at" in step:
                self.read_for(c, app, begin + float(step["at"]) - time.monotonic())
                self.report("step", app=app, at=step["at"])
            elif "command" in step:
                c.command(step["command"], step.get("tid", 0), *[typed(v) for v in step.get("args", [])],
                          sid=step.get("sid", 0))
            elif "data" in step:
                c.data(step["data"], *[typed(v) for v in step.get("args", [])], sid=sid)
            elif "flv" in step:
                start = time.monotonic()
                for ttype, ts, body in flv_tags(step["flv"]):
                    if ttype not in (8, 9):
                        continue
                    if step.get("paced"):
                        wait = start + ts / 1000.0 - time.monotonic()
                        if wait > 0:
                            time.sleep(wait)
                    c.send(4 if ttype == 8 else 6, ttype, sid, body, ts=ts)
            elif "bodies" in step:
                with open(step["bodies"]) as f:
                    for line in f:
                        if not line.strip():
                            continue
                        m = json.loads(line)
                        c.send(4 if m["type"] == 8 else 6, m["type"], sid, bytes.fromhex(m["hex"]), ts=m["ts"])
                        if step.get("gap"):
                            time.sleep(float(step["gap"]))
                self.report("bodies_sent", app=app, path=step["bodies"])
            elif step.get("play_stop"):
                c.command("onStatus", 0, a_null(), a_obj([("level", a_str("status")),
                                                           ("code", a_str("NetStream.Play.Stop"))]), sid=sid)
            elif "silence" in step:
                self.read_for(c, app, float(step["silence"]))
            elif "wait_command" in step:
                found = self.read_for(c, app, float(step.get("timeout", 10)), until=step["wait_command"])
                self.report("waited", app=app, name=step["wait_command"], found=found)
            elif step.get("close"):
                self.report("closing", app=app)
                return
        # Then only read until the client goes.
        self.read_for(c, app, float(self.script.get("linger", 60)))

    def play_script(self, c, sid):
        # The command vocabulary.
        c.command("onEms", 7, a_null(), a_num(101), a3_bytes(b"<ems id='1'/>"))
        c.command("onEmsGroup", 8, a_null(), a_num(102), a_str("group"), a3_bytes(b"x" * 300))
        c.command("onAnnoData", 0, a_null(), a_str("anno-by-command"))
        c.command("someOtherCommand", 0, a_null(), a_str("x"))
        c.data("onAnnoData", a_str("<anno/>"), ts=40)
        c.data("onQaSubmit", a_str("q0"), a_str("q1"), a_str("q2"), a_str("q3"), a_num(4), a_num(5))
        c.data("onQaPublish", *[a_str("p%d" % i) for i in range(6)], a_num(6), a_num(7), a_bool(True), a_num(9))
        c.data("onQaHistory", a_str("history"))
        c.data("onDocumentSwitch", a_num(3), a_num(4), a_str("doc"))
        c.data("onDocumentClear")
        c.data("onShowVideo", a_bool(True))
        c.data("onVoteData", a_str("vote"))
        c.data("onOpenUrl", a_ecma([("url", a_str("http://a.example/")), ("x", a_str("no")),
                                    ("url", a_str("http://b.example/"))]))
        c.data("onAVSetting", a_num(1), a_num(2), a_num(640), a_num(360))
        c.data("onBroadStatusNotify", a_num(2))
        c.data("onResInfoNotify", a_str("res"))
        c.data("onRosterInfolist", a_str("roster"))
        c.data("OnSendReport", a_str("ignored"))
        c.data("onStartInterval", a_str("ignored"))
        c.data("onMetaData", a_ecma([("width", a_num(640))]))
        # Media above the 4096-byte chunk size, enough to cross the
        # acknowledgement window a few times.
        for i in range(self.args.frames):
            c.send(6, 9, sid, bytes([0x17, 1]) + bytes([i & 0xFF]) * 4998, ts=i * 40)
            c.send(4, 8, sid, bytes([0xAF, 1]) + bytes([i & 0xFF]) * 98, ts=i * 40)
        c.control(4, struct.pack(">HI", 6, 0x12345678))
        # Wait for the ping response and the acknowledgements.
        # A client may acknowledge once per window or once per burst; either
        # way its last sequence number must come within one window of all the
        # bytes sent (clients differ on whether the handshake counts).
        acked_to = c.bytes_out - 3073 - self.args.window
        try:
            while not c.pongs or not c.acks or c.acks[-1] < acked_to:
                c.next_message(timeout=10.0)
        except (TimeoutError, Closed, ValueError) as e:
            self.report("wait_ended", reason=str(e))
        increasing = all(a < b for a, b in zip(c.acks, c.acks[1:]))
        self.report("play_done", pongs=c.pongs, acks=c.acks, bytes_out=c.bytes_out, acked_to=acked_to,
                    increasing=increasing)
        c.command("onStatus", 0, a_null(), a_obj([("level", a_str("status")),
                                                   ("code", a_str("NetStream.Play.Stop"))]), sid=sid)
        try:
            c.next_command(timeout=5.0)
        except (TimeoutError, Closed, ValueError):
            pass

    def run(self):
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if not self.args.host.startswith("127."):
            raise SystemExit("loopback addresses only")
        ls.bind((self.args.host, self.args.port))
        ls.listen(8)
        self.report("listening", port=self.args.port, host=self.args.host)
        threads = []
        for _ in range(self.args.connections):
            s, _ = ls.accept()
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            t = threading.Thread(target=self.serve_one, args=(s,), daemon=True)
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
        self.report("exit")

    def serve_one(self, s):
        # On the same clock as a client's own time stamps (CLOCK_MONOTONIC),
        # so that a benchmark can time a client from its connection on.
        self.report("accepted", monotonic=time.monotonic())
        c = Conn(s, self.report)
        try:
            self.serve(c)
        except (Closed, TimeoutError, ValueError, OSError) as e:
            self.report("connection_ended", reason=repr(e))
        finally:
            c.closed.set()
            s.close()


# ---------------------------------------------------------------- session text


def session_events(path):
    """The steps of a session text, each (line number, time or None, kind,
    arguments). One step a line: TIME WHAT ARGUMENTS..., TIME in seconds after
    the viewer's play started, or "-" for the join result, which comes first;
    arguments are split as a shell does, so a text with spaces is quoted. The
    kinds and their arguments:
      join CODE            the join result (0 accepts)
      media [FILE]         streams an FLV's tags, paced by their time stamps,
                           beside the steps after it (FILE relative to the
                           text's folder; without one, --media)
      roster ID NAME       user ID joins under NAME
      chat NAME TEXT       a public chat line from NAME
      page DOC PAGE [WxH]  the page turns to page PAGE of document DOC (its
                           image is fetched from /pddata/<session>/DOC_PAGE.png)
      vote XML             a vote
      rollcall SECONDS     a roll call to answer within SECONDS
      ems XML              any other control document
      data NAME [TEXT]     any other notification, with one text or none
      close                closes the connection
    Lines starting with # and blank lines are skipped."""
    events = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = shlex.split(line, comments=True)
            if not words:
                continue
            if len(words) < 2:
                raise ValueError("%s:%d: TIME WHAT [ARGUMENTS] expected" % (path, number))
            when = None if words[0] == "-" else float(words[0])
            events.append((number, when, words[1], words[2:]))
    return events


def page_size(args):
    w, _, h = (args[2] if len(args) > 2 else "640x480").partition("x")
    return int(w), int(h)


def _ems(xml):
    return {"command": "onEms", "args": [{"null": None}, {"number": 0}, {"string": xml}]}


def _data(name, *texts):
    return {"data": name, "args": [{"string": t} for t in texts]}


def session_script(path, media):
    """A session text as the script scenario's entry for an application."""
    entry = {"join_result": None, "steps": []}
    arity = {"join": 1, "media": 0, "roster": 2, "chat": 2, "page": 2, "vote": 1, "rollcall": 1, "ems": 1,
             "data": 1, "close": 0}
    for number, when, kind, args in session_events(path):
        if kind not in arity or len(args) < arity[kind]:
            raise ValueError("%s:%d: unknown step or missing arguments: %s" % (path, number, kind))
        if kind == "join":
            entry["join_result"] = int(args[0])
            continue
        if when is None:
            raise ValueError("%s:%d: only the join has no time" % (path, number))
        steps = entry["steps"]
        steps.append({"at": when})
        if kind == "media":
            steps.append({"media": os.path.join(os.path.dirname(path), args[0]) if args else media})
        elif kind == "roster":
            steps.append(_data("onRosterInfolist", "<RosterInfoNotify><roster id=%s rostername=%s notifytype=\"0\"/>"
                               "</RosterInfoNotify>" % (quoteattr(args[0]), quoteattr(args[1]))))
        elif kind == "chat":
            steps.append(_ems("<ems type=\"chat\" id=\"c%d\" sender=%s senderid=\"0\" utctime=\"%d\">%s</ems>"
                              % (number, quoteattr(args[0]), int(time.time()), escape(" ".join(args[1:])))))
        elif kind == "page":
            w, h = page_size(args)
            steps.append({"data": "onImageData", "args": [{"number": w}, {"number": h}, {"number": 0},
                                                          {"number": 0}, {"number": int(args[1])},
                                                          {"number": int(args[0])}, {"string": ""},
                                                          {"number": 0}, {"number": 0}]})
        elif kind == "vote":
            steps.append(_data("onVoteData", args[0]))
        elif kind == "rollcall":
            steps.append(_ems("<ems type=\"rollCall\" timeout=%s/>" % quoteattr(args[0])))
        elif kind == "ems":
            steps.append(_ems(args[0]))
        elif kind == "data":
            steps.append(_data(args[0], *args[1:2]))
        elif kind == "close":
            steps.append({"close": True})
    return entry


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--report", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--scenario", choices=["commands", "adobe", "llnw", "script"], default="commands",
                   help="--session implies script")
    p.add_argument("--script", default="")
    p.add_argument("--session", default="", help="a session text (see session_events)")
    p.add_argument("--media", default="", help="the FLV a session's bare media step streams")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--window", type=int, default=2500)
    p.add_argument("--frames", type=int, default=8)
    p.add_argument("--connections", type=int, default=6)
    args = p.parse_args()
    if args.session:
        args.scenario = "script"
    Server(args).run()


if __name__ == "__main__":
    sys.exit(main())
