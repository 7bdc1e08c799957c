#!/usr/bin/python3
"""A small chat-history service for tests, on 127.0.0.1.

Each POST carries one page request:
  <?xml ...?><chatHistory live="false" confid=".." userid=".." siteid=".." page="N"/>
The answer for page N is entry N-1 of the script (a JSON list):
  {"status": 200, "more": "TRUE" | "no" | null,
   "chats": [{"time": 1456822810, "sender": "a", "senderId": "7", "text": "hi"}, ...]}
and is written as
  <chatHistoryResponse><chatlist more=".."><chat time=".." sender=".." senderId="..">text</chat>...
A page beyond the script is answered 404. Every request body is appended,
one per line, to the log file.

Usage: chat_history_peer.py --port PORT --script FILE --log FILE
"""
import argparse
import http.server
import json
import xml.etree.ElementTree as ET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    with open(args.script) as f:
        pages = json.load(f)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def answer(self, status, body):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "text/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with open(args.log, "a") as log:
                log.write(body.replace("\n", " ") + "\n")
            try:
                page = int(ET.fromstring(body).get("page", "0"))
            except ET.ParseError:
                self.answer(400, "bad request")
                return
            if page < 1 or page > len(pages):
                self.answer(404, "no such page")
                return
            entry = pages[page - 1]
            if entry.get("status", 200) != 200:
                self.answer(entry["status"], "failure")
                return
            root = ET.Element("chatHistoryResponse")
            chatlist = ET.SubElement(root, "chatlist")
            if entry.get("more") is not None:
                chatlist.set("more", entry["more"])
            for chat in entry.get("chats", []):
                item = ET.SubElement(chatlist, "chat")
                for key in ("time", "sender", "senderId"):
                    if key in chat:
                        item.set(key, str(chat[key]))
                item.text = chat.get("text", "")
            self.answer(200, '<?xml version="1.0" encoding="utf-8"?>' + ET.tostring(root, encoding="unicode"))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
