#!/usr/bin/python3
"""A small JSON service on 127.0.0.1 for the request and word-filter tests.

Usage: json_server.py PORT
"""
import json
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def handle_any(self):
        body = self.body()
        path = urllib.parse.urlsplit(self.path).path
        if path == "/echo":
            self.send(200, json.dumps({
                "method": self.command,
                "body": body,
                "contentType": self.headers.get("Content-Type"),
                "xTest": self.headers.get("X-Test"),
            }))
        elif path == "/empty":
            self.send(200, "", "text/plain")
        elif path == "/error500":
            self.send(500, json.dumps({"error": "boom"}))
        elif path == "/deep":
            # An answer nested far deeper than any service's.
            self.send(200, '{"a":' + "[" * 100000 + "]" * 100000 + "}")
        elif path == "/text":
            self.send(200, "<html>not json</html>", "text/html")
        elif path == "/slow":
            time.sleep(5)
            self.send(200, "{}")
        elif path.endswith("/wordfilter/query"):
            form = urllib.parse.parse_qs(body, keep_blank_values=True)
            text = form.get("text", [""])[0]
            if path.startswith("/blank"):
                answer = {"text": ""}
            else:
                answer = {"text": text.replace("bad", "***"), "fields": sorted(form.keys()),
                          "siteid": form.get("siteid", [""])[0], "confid": form.get("confid", [""])[0]}
            self.send(200, json.dumps(answer))
        else:
            self.send(404, "missing", "text/plain")

    do_GET = handle_any
    do_POST = handle_any


if __name__ == "__main__":
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()
