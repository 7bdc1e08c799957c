#!/usr/bin/python3
"""Small HTTP/1.1 peer for the HTTP client tests: chunked and close-delimited
bodies, redirects, Digest authentication (RFC 7616, MD5, qop=auth) and a
forward-proxy role answering 407 until Proxy-Authorization (Basic) is right,
a resource whose first answer announces more bytes than it sends, and one
without ranges whose every answer is cut at the same byte.
Usage: http_client_peer.py PORT"""
import base64
import hashlib
import http.server
import re
import sys

USER, PASSWORD, REALM, NONCE = "alice", "s3cret", "test", "dcd98b7102dd2f0e8b11d0f600bfb0c093"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n) if n else b""

    def digest_ok(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Digest "):
            return False
        p = dict(re.findall(r'(\w+)="?([^",]*)"?', auth[7:]))
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"GET:{p.get('uri', '')}")
        want = md5(f"{ha1}:{NONCE}:{p.get('nc', '')}:{p.get('cnonce', '')}:auth:{ha2}")
        return p.get("username") == USER and p.get("nonce") == NONCE and p.get("response") == want

    def do_GET(self):
        self.handle_any(b"")

    def do_POST(self):
        self.handle_any(self.read_body())

    def handle_any(self, body):
        path = self.path
        if path.startswith("http://"):  # forward-proxy role
            want = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Proxy-Authorization") != want:
                return self.send_body(407, b"proxy auth", [("Proxy-Authenticate", 'Basic realm="proxy"')])
            return self.send_body(200, b"via proxy " + path.encode())
        if path == "/get":
            return self.send_body(200, b"hello")
        if path == "/post":
            return self.send_body(200, b"got:" + body)
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"abc", b"defgh", b"ij"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the close")
            self.close_connection = True
            return
        if path == "/short":
            # 1000 bytes; an answer from byte 0 announces them all but sends
            # 400 and closes, a range request gets the rest.
            whole = bytes(i % 251 for i in range(1000))
            m = re.match(r"bytes=(\d+)-$", self.headers.get("Range", ""))
            if m:
                first = int(m.group(1))
                return self.send_body(206, whole[first:], [("Content-Range", f"bytes {first}-999/1000")])
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            self.wfile.write(whole[:400])
            self.close_connection = True
            return
        if path == "/cut":
            # 1000 bytes announced, no Accept-Ranges, a Range header ignored:
            # every answer is the whole from byte 0, closed after 400 bytes.
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(bytes(i % 251 for i in range(400)))
            self.close_connection = True
            return
        m = re.match(r"/redir/(\d+)$", path)
        if m:
            n = int(m.group(1))
            target = "/get" if n == 0 else f"/redir/{n - 1}"
            return self.send_body(302, b"", [("Location", target)])
        if path == "/loop":
            return self.send_body(302, b"", [("Location", "/loop")])
        if path == "/digest":
            if self.digest_ok():
                return self.send_body(200, b"digest ok")
            chal = f'Digest realm="{REALM}", qop="auth", nonce="{NONCE}", opaque="5ccc069c"'
            return self.send_body(401, b"need digest", [("WWW-Authenticate", chal)])
        self.send_body(404, b"not here")


if __name__ == "__main__":
    http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
