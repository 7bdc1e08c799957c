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

Optional in a chat entry: "page" (written on the list element) and
"listName" (the list element's name instead of "chatlist").

Q&A pages: the script may instead be an object {"chat": [...], "qa": [...]};
a <qaHistory .. page="N"> request is answered from entry N-1 of "qa":
  {"status": 200, "more": "true", "page": "N",
   "qas": [{"id": "1", "question": "q"}, ...],
   "chats": [...], "chatMore": "true" | null}
written as
  <qaHistoryResponse more=".." page=".."><qa id=".." question=".."/>...
  <chatlist><chat time=".." sender=".." more="..">text</chat>...</chatlist></qaHistoryResponse>
(each chat carries chatMore as its "more" when given; no chatlist without chats).

With --files DIR, a GET serves the file of DIR that its path names (404
otherwise) and appends "GET <path>" to the log.

With --port 0 and --port-file FILE, the system chooses a free port and it is
written to FILE once the server listens: no other process can take the port
between a test's choice of it and the server's start.

Usage: chat_history_peer.py --port PORT --script FILE --log FILE [--files DIR] [--port-file FILE]
"""
import argparse
import http.server
import json
import os
import xml.etree.ElementTree as ET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--files")
    parser.add_argument("--port-file")
    args = parser.parse_args()
    with open(args.script) as f:
        script = json.load(f)
    pages = script.get("chat", []) if isinstance(script, dict) else script
    qa_pages = script.get("qa", []) if isinstance(script, dict) else []

    def chat_element(parent, chat, more=None):
        item = ET.SubElement(parent, "chat")
        for key in ("time", "sender", "senderId"):
            if key in chat:
                item.set(key, str(chat[key]))
        if more is not None:
            item.set("more", more)
        item.text = chat.get("text", "")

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

        def do_GET(self):
            with open(args.log, "a") as log:
                log.write("GET " + self.path + "\n")
            root = os.path.realpath(args.files) if args.files else None
            path = os.path.realpath(os.path.join(root, self.path.lstrip("/"))) if root else None
            if not path or not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.answer(404, "no such file")
                return
            with open(path, encoding="utf-8") as f:
                self.answer(200, f.read())

        def answer_qa(self, page):
            if page < 1 or page > len(qa_pages):
                self.answer(404, "no such page")
                return
            entry = qa_pages[page - 1]
            if entry.get("status", 200) != 200:
                self.answer(entry["status"], "failure")
                return
            root = ET.Element("qaHistoryResponse")
            for key in ("more", "page"):
                if entry.get(key) is not None:
                    root.set(key, entry[key])
            for qa in entry.get("qas", []):
                item = ET.SubElement(root, "qa")
                for key, value in qa.items():
                    item.set(key, str(value))
            if entry.get("chats"):
                chatlist = ET.SubElement(root, "chatlist")
                for chat in entry["chats"]:
                    chat_element(chatlist, chat, entry.get("chatMore"))
            self.answer(200, '<?xml version="1.0" encoding="utf-8"?>' + ET.tostring(root, encoding="unicode"))

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            with open(args.log, "a") as log:
                log.write(body.replace("\n", " ") + "\n")
            try:
                request = ET.fromstring(body)
                page = int(request.get("page", "0"))
            except (ET.ParseError, ValueError):
                self.answer(400, "bad request")
                return
            if request.tag == "qaHistory":
                self.answer_qa(page)
                return
            if page < 1 or page > len(pages):
                self.answer(404, "no such page")
                return
            entry = pages[page - 1]
            if entry.get("status", 200) != 200:
                self.answer(entry["status"], "failure")
                return
            root = ET.Element("chatHistoryResponse")
            chatlist = ET.SubElement(root, entry.get("listName", "chatlist"))
            for key in ("more", "page"):
                if entry.get(key) is not None:
                    chatlist.set(key, entry[key])
            for chat in entry.get("chats", []):
                chat_element(chatlist, chat)
            self.answer(200, '<?xml version="1.0" encoding="utf-8"?>' + ET.tostring(root, encoding="unicode"))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.port_file:
        # Renamed into place, so a reader never sees half of it.
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
