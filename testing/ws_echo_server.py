#!/usr/bin/python3
"""WebSocket echo peer for the client tests (python3-websockets).

Usage: ws_echo_server.py PORT [CERT KEY]   (with CERT and KEY: wss)
Every message is echoed with its type, except these text commands:
  "ping:<text>"        sends a ping carrying <text>; after its pong, "pong-ok:<text>"
  "frag:<n>:<size>"    sends one text message in <n> fragments of <size> bytes
  "close:<code>"       closes with that code and the reason "bye", then prints
                       "close answered <code>" with the code of the client's
                       answering close frame ("none" without one)
  "stall"              stops reading (no more pongs): a silent peer
  "key"                answers the client's Sec-WebSocket-Key
"""
import asyncio
import ssl
import sys

import websockets


async def handler(ws, path=None):
    try:
        async for msg in ws:
            if isinstance(msg, str) and msg.startswith("ping:"):
                data = msg[5:].encode()
                waiter = await ws.ping(data)
                await waiter
                await ws.send("pong-ok:" + msg[5:])
            elif isinstance(msg, str) and msg.startswith("frag:"):
                _, n, size = msg.split(":")
                parts = [chr(ord("a") + i % 26) * int(size) for i in range(int(n))]
                await ws.send(parts)
            elif isinstance(msg, str) and msg.startswith("close:"):
                await ws.close(int(msg[6:]), "bye")
                answer = ws.close_rcvd.code if ws.close_rcvd else "none"
                print("close answered", answer, flush=True)
                return
            elif msg == "stall":
                ws.transport.pause_reading()
                await asyncio.sleep(3600)
            elif msg == "key":
                await ws.send(ws.request_headers.get("Sec-WebSocket-Key", ""))
            else:
                await ws.send(msg)
    except websockets.ConnectionClosed:
        pass


async def main():
    port = int(sys.argv[1])
    context = None
    if len(sys.argv) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    async with websockets.serve(handler, "127.0.0.1", port, ssl=context, max_size=None,
                                ping_interval=None, compression=None):
        await asyncio.Future()


asyncio.run(main())
