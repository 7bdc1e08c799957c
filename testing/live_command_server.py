#!/usr/bin/python3
"""Scripted command server of the live players' command channels (the CDN,
HLS and WebSocket players), written from the channel's wire form only.

Usage: live_command_server.py --ws-port P --http-port Q --report FILE
                              [--host 127.0.0.1] [--session TEXT] [options]

Channels:
  ws://HOST:P/quorvane_websocket   one command per text message, one server
                                   message per text message back
  http://HOST:Q/httpstreamcmd/...  long-poll: one command per GET, the
                                   answer body is one server message (or empty)

Client commands: "open/<conf>?...", "play/<conf>?...", "send/<conf>?...&data=XML"
and, on long-poll, "keepalive/<conf>?...". Server messages: "joinresult({json})",
"metadata({json})", "expire({json})".

- open is answered with joinresult: result (--join-result, or the session
  text's "join" step), sessionid (--session-id), userid, streamurl, and for
  the HLS player audioonlyurl and lowvideourl when given (--audio-only-url,
  --low-video-url).
- the first play starts the session text's steps (see rtmp_test_server.session_events),
  each at its time after the play, as metadata messages: chat and roster
  lines, votes, roll calls, ems documents as <module name="ems">; "data NAME
  [TEXT]" as <module name="NAME">TEXT</module>; "expire" as an expire message;
  "drop" closes the WebSocket; "close" as the ems "close"; media and page steps
  are not the channel's and are skipped.
- On long-poll, a keepalive is held up to --hold seconds until a message is
  due; send and play are answered at once (with a due message, else empty).

Every command is recorded, URL-decoded, as one JSON line in the report:
{"via": "ws"|"http", "name": "open", "conf": "...", "query": {...}, "length": N,
"text": "..."} (texts and values beyond 200000 characters are cut in the report,
"length" is the whole decoded command's).

Cues, on the HTTP port:
  GET /control/push?msg=TEXT       queues a raw server message
  GET /control/drop                closes every WebSocket connection
  GET /control/refuse?n=N          the next N joins are answered with result 1
  GET /control/garble?n=N          the next N joins are answered with a reply
                                   that is not JSON
  GET /control/silent?n=N          the next N opens get no answer at all (long-poll: empty)
  GET /control/stall               stops reading the WebSocket connections (their
                                   senders' buffers fill up)
  GET /control/resume              reads them again
  GET /control/close               sends the session text's "close" step now (a
                                   test ends the session when it has seen what it waits for)
Options --refuse N, --garble N and --silent N set the same counts at start.
"""
import argparse
import asyncio
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape, quoteattr

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtmp_test_server import session_events  # noqa: E402


LONGEST = 200000


class Channel:
    """State shared by both transports."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Condition()
        self.report = open(args.report, "a", buffering=1)
        self.pending = []          # server messages due, oldest first
        self.refuse = args.refuse
        self.garble = args.garble
        self.silent = args.silent
        self.join_result = args.join_result
        self.steps = []
        if args.session:
            for number, when, kind, words in session_events(args.session):
                if kind == "join":
                    self.join_result = int(words[0])
                elif when is not None:
                    self.steps.append((number, when, kind, words))
        self.timers = []
        self.started = False
        self.base = None  # when the session text started
        self.ws_loop = None
        self.ws_clients = set()

    # ---- recording ----
    def record(self, via, text):
        path, _, query = text.partition("?")
        parts = path.split("/")
        name = parts[-2] if len(parts) >= 2 else path
        conf = urllib.parse.unquote(parts[-1]) if len(parts) >= 2 else ""
        decoded = urllib.parse.unquote_plus(text)
        values = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        # Huge commands (a test filling the socket) are kept short in the report.
        for key, value in values.items():
            if len(value) > LONGEST:
                values[key] = value[:LONGEST]
        entry = {"via": via, "name": name, "conf": conf, "query": values, "length": len(decoded),
                 "text": decoded[:LONGEST]}
        with self.lock:
            self.report.write(json.dumps(entry) + "\n")
        return name

    # ---- server messages ----
    def join_reply(self):
        with self.lock:
            if self.silent > 0:
                self.silent -= 1
                return None
            if self.garble > 0:
                self.garble -= 1
                return "joinresult({result: 0, oops})"
            result = self.join_result
            if self.refuse > 0:
                self.refuse -= 1
                result = 1
        fields = {"result": result, "sessionid": self.args.session_id, "userid": self.args.user_id,
                  "streamurl": self.args.stream_url}
        fields.update(hls_join_fields(self.args))
        return "joinresult(%s)" % json.dumps(fields)

    def queue(self, message):
        with self.lock:
            self.pending.append(message)
            self.lock.notify_all()
        if self.ws_loop:
            self.ws_loop.call_soon_threadsafe(self._flush_ws)

    def take(self, hold):
        deadline = time.monotonic() + hold
        with self.lock:
            while not self.pending and hold > 0:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            return self.pending.pop(0) if self.pending else ""

    def start_session(self):
        # Once per run: a play after a reopen of the channel does not replay it.
        with self.lock:
            if self.started:
                return
            self.started = True
        base = time.time()
        self.base = base
        for number, when, kind, words in self.steps:
            timer = threading.Timer(max(0.0, when), self.step, (number, kind, words, base))
            timer.daemon = True
            timer.start()
            self.timers.append(timer)

    def step(self, number, kind, words, base):
        if kind == "drop":
            self.drop()
            return
        if kind == "expire":
            self.queue("expire({})")
            return
        if self.args.xml_form:
            ws_xml_step(self, number, kind, words)
            return
        xml = module_xml(number, kind, words)
        if xml is None:
            return
        stamp = int((time.time() - base) * 1000)
        self.queue("metadata(%s)" % json.dumps({"timestamp": stamp, "lasttimestamp": stamp,
                                                "data": [{"type": "module", "content": xml}]}))

    # ---- WebSocket side ----
    def _flush_ws(self):
        if not self.ws_clients:
            return
        while True:
            with self.lock:
                if not self.pending:
                    return
                message = self.pending.pop(0)
            for ws in list(self.ws_clients):
                asyncio.ensure_future(ws.send(message))

    def drop(self):
        if self.ws_loop:
            for ws in list(self.ws_clients):
                self.ws_loop.call_soon_threadsafe(lambda w=ws: asyncio.ensure_future(w.close()))

    def reading(self, on):
        if self.ws_loop:
            for ws in list(self.ws_clients):
                if on:
                    self.ws_loop.call_soon_threadsafe(ws.transport.resume_reading)
                else:
                    self.ws_loop.call_soon_threadsafe(ws.transport.pause_reading)

    def answer(self, name):
        """The immediate answer to a command (None: none)."""
        if name == "open" and self.args.xml_form:
            return ws_open_reply(self)
        if name == "open":
            return self.join_reply()
        if name == "play":
            self.start_session()
        return None


def module_xml(number, kind, words):
    if kind == "chat" and len(words) >= 2:
        return ("<module name=\"ems\"><ems type=\"chat\" id=\"c%d\" sender=%s senderid=\"0\" utctime=\"%d\">%s"
                "</ems></module>" % (number, quoteattr(words[0]), int(time.time()), escape(" ".join(words[1:]))))
    if kind == "roster" and len(words) >= 2:
        return ("<module name=\"ems\"><ems type=\"onRosterInfolist\"><RosterInfoNotify><roster id=%s rostername=%s "
                "notifytype=\"0\"/></RosterInfoNotify></ems></module>" % (quoteattr(words[0]), quoteattr(words[1])))
    if kind == "vote" and words:
        return "<module name=\"vote\">%s</module>" % words[0]
    if kind == "rollcall" and words:
        return "<module name=\"ems\"><ems type=\"rollCall\" timeout=%s/></module>" % quoteattr(words[0])
    if kind == "ems" and words:
        return "<module name=\"ems\">%s</module>" % words[0]
    if kind == "data" and words:
        return "<module name=%s>%s</module>" % (quoteattr(words[0]), words[1] if len(words) > 1 else "")
    if kind == "close":
        return "<module name=\"ems\"><ems type=\"close\" reason=\"0\"/></module>"
    return None


def make_http_handler(channel):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def reply(self, body, status=200):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path, _, query = self.path.partition("?")
            if path.startswith("/control/"):
                self.control(path[len("/control/"):], dict(urllib.parse.parse_qsl(query)))
                return
            prefix = "/httpstreamcmd/"
            if not path.startswith(prefix):
                self.reply("", 404)
                return
            text = self.path[len(prefix):]
            name = channel.record("http", text)
            now = channel.answer(name)
            if now is not None:
                self.reply(now)
                return
            if name == "open":  # silent on cue
                self.reply("")
                return
            self.reply(channel.take(channel.args.hold if name == "keepalive" else 0))

        def control(self, verb, params):
            n = int(params.get("n", "1"))
            if verb == "push":
                channel.queue(params.get("msg", ""))
            elif verb == "drop":
                channel.drop()
            elif verb == "close":
                channel.step(0, "close", [], channel.base or time.time())
            elif verb == "stall":
                channel.reading(False)
            elif verb == "resume":
                channel.reading(True)
            elif verb == "refuse":
                with channel.lock:
                    channel.refuse = n
            elif verb == "garble":
                with channel.lock:
                    channel.garble = n
            elif verb == "silent":
                with channel.lock:
                    channel.silent = n
            else:
                self.reply("unknown", 404)
                return
            self.reply("ok")

    return Handler


async def ws_main(channel):
    channel.ws_loop = asyncio.get_running_loop()

    async def handler(ws, path=None):
        request_path = path if path is not None else getattr(ws, "path", None) or ws.request.path
        if not request_path.startswith("/quorvane_websocket"):
            await ws.close(1008, "wrong path")
            return
        channel.ws_clients.add(ws)
        try:
            async for message in ws:
                if not isinstance(message, str):
                    message = message.decode("utf-8", "replace")
                name = channel.record("ws", message)
                now = channel.answer(name)
                if now is not None:
                    await ws.send(now)
                channel._flush_ws()
        except websockets.ConnectionClosed:
            pass
        finally:
            channel.ws_clients.discard(ws)

    async with websockets.serve(handler, channel.args.host, channel.args.ws_port, max_size=None):
        print("ready", flush=True)
        await asyncio.Future()


# ---- the HLS player's join reply: its low-video and audio-only streams ----
def add_hls_arguments(p):
    p.add_argument("--audio-only-url", default="", help="the join reply's audioonlyurl (left out when empty)")
    p.add_argument("--low-video-url", default="", help="the join reply's lowvideourl (left out when empty)")


def hls_join_fields(args):
    fields = {}
    if args.audio_only_url:
        fields["audioonlyurl"] = args.audio_only_url
    if args.low_video_url:
        fields["lowvideourl"] = args.low_video_url
    return fields


# ---- the WebSocket player's form: "websocketok", then plain XML documents ----
# The open is answered with "websocketok" and then the join result as the
# module "open"; the session's steps go out as XML documents (no metadata
# wrapping), and "slices NAME:MS:BYTES[:STATUS] ..." announces FLV slices in
# the module "recordfiles" (STATUS "pause" or "close").
def add_ws_player_arguments(p):
    p.add_argument("--xml-form", action="store_true", help="the WebSocket player's channel form")
    p.add_argument("--ok-with-join", action="store_true",
                   help="\"websocketok\" and the join result in one message")
    p.add_argument("--no-ok", action="store_true", help="the join result without \"websocketok\"")
    p.add_argument("--join-user-id", default="", help="the join result's userid text (default --user-id)")


def ws_join_xml(channel):
    args = channel.args
    with channel.lock:
        if channel.silent > 0:
            channel.silent -= 1
            return None
        result = channel.join_result
        if channel.refuse > 0:
            channel.refuse -= 1
            result = 1
    user = args.join_user_id or str(args.user_id)
    return ("<module name=\"open\"><JoinResult result=%s sessionid=%s userid=%s streamurl=%s/></module>"
            % (quoteattr(str(result)), quoteattr(str(args.session_id)), quoteattr(user), quoteattr(args.stream_url)))


def ws_open_reply(channel):
    join = ws_join_xml(channel)
    if channel.args.no_ok:
        return join or "<module name=\"nothing\"/>"
    if join is None:
        return "websocketok"
    if channel.args.ok_with_join:
        return "websocketok" + join
    # After the handshake text has gone out: a later message of its own.
    timer = threading.Timer(0.05, channel.queue, (join,))
    timer.daemon = True
    timer.start()
    return "websocketok"


def ws_records_xml(words):
    records = []
    for word in words:
        parts = word.split(":")
        name, ms, size = (parts + ["", "0", "0"])[:3]
        status = parts[3] if len(parts) > 3 else "normal"
        records.append("<record name=%s duration=%s newstream=\"0\" status=%s filesize=%s/>"
                       % (quoteattr(name), quoteattr(ms), quoteattr(status), quoteattr(size)))
    return ("<module name=\"recordfiles\"><recordfiles totaltime=\"0\" segduration=\"1000\" url=\"\" "
            "backurl=\"\">%s</recordfiles></module>" % "".join(records))


def ws_xml_step(channel, number, kind, words):
    xml = ws_records_xml(words) if kind == "slices" else module_xml(number, kind, words)
    # This form has no module "ems": its messages are root "ems" elements.
    wrap, end = "<module name=\"ems\">", "</module>"
    if xml is not None and xml.startswith(wrap) and xml.endswith(end):
        xml = xml[len(wrap):-len(end)]
    if xml is not None:
        channel.queue(xml)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ws-port", type=int, required=True, help="0: no WebSocket listener")
    p.add_argument("--http-port", type=int, required=True)
    p.add_argument("--report", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--session", default="")
    p.add_argument("--join-result", type=int, default=0)
    p.add_argument("--session-id", type=int, default=3000000000)
    p.add_argument("--user-id", type=int, default=77)
    p.add_argument("--stream-url", default="/live/stream/1.flv")
    p.add_argument("--hold", type=float, default=0.5)
    p.add_argument("--refuse", type=int, default=0)
    p.add_argument("--garble", type=int, default=0)
    p.add_argument("--silent", type=int, default=0)
    add_hls_arguments(p)
    add_ws_player_arguments(p)
    args = p.parse_args()
    channel = Channel(args)
    http = ThreadingHTTPServer((args.host, args.http_port), make_http_handler(channel))
    http.daemon_threads = True
    threading.Thread(target=http.serve_forever, daemon=True).start()
    if args.ws_port:
        asyncio.run(ws_main(channel))
    else:
        print("ready", flush=True)
        threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
