#!/usr/bin/env bash
# WebSocket echo beside python3-websockets' own client, in one run: the echo
# server of the tests (testing/ws_echo_server.py, python3-websockets) on
# 127.0.0.1 echoes <MiB> MiB sent in 16 KiB binary messages, at most 64 in
# flight, once from the kit's client transport (bench/websocket_echo_tool.cpp)
# and once from a python3-websockets
# client doing the same. Both check every echo. Prints the wall time of each.
# The Python server bounds both clients, so the kit is also measured against
# the floors the driver has built in: a plain TCP echo loop of the same
# messages in the driver's process, and memcpy of the same bytes out and back.
# Usage: bash bench/websocket_echo.sh <build-dir> [MiB]   (default 1024)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-1024}
kib=16
work=$(mktemp -d)
. "$root/bench/lib/common.sh"

build_tool websocket_echo_tool

cat >"$work/ref_client.py" <<'PY'
import asyncio, struct, sys, time
import websockets

async def main(url, mib, kib):
    count = mib * 1024 // kib
    base = bytearray(kib * 1024)
    def message(seq):
        m = bytearray(base)
        m[:8] = struct.pack("<Q", seq)
        return bytes(m)
    async with websockets.connect(url, max_size=None, ping_interval=None, compression=None) as ws:
        start = time.monotonic()
        window = asyncio.Semaphore(64)
        async def sender():
            for seq in range(count):
                await window.acquire()
                await ws.send(message(seq))
        task = asyncio.ensure_future(sender())
        total = 0
        for seq in range(count):
            got = await ws.recv()
            if got != message(seq):
                sys.exit("echo %d differs" % seq)
            total += len(got)
            window.release()
        await task
        ms = (time.monotonic() - start) * 1000
    print("messages %d bytes %d ms %.1f" % (count, total, ms))

asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
PY

port=$(free_port)
/usr/bin/python3 "$root/testing/ws_echo_server.py" "$port" &
server_pid=$!
wait_listen "$port"
url="ws://127.0.0.1:$port/echo"

kit=$("$work/websocket_echo_tool" "$url" "$mib" "$kib") || { echo "kit echo failed: $kit" >&2; exit 1; }
ref=$(/usr/bin/python3 "$work/ref_client.py" "$url" "$mib" "$kib")
plain=$("$work/websocket_echo_tool" plain "$mib" "$kib") || fail "plain echo loop failed: $plain"
copy=$("$work/websocket_echo_tool" memcpy "$mib" "$kib") || fail "memcpy floor failed: $copy"

echo "kit client:    $kit"
echo "python client: $ref"
echo "plain echo:    $plain"
echo "memcpy:        $copy"
kit_ms=$(echo "$kit" | awk '{print $6}')
printf "%-40s %10s %10s %9s\n" "case" "kit ms" "ref ms" "kit/ref"
# All timed by their own work, from the first send to the last echo.
for side in "$ref" "$plain" "$copy"; do
    expect_equal "echoed bytes" "$(echo "$kit" | awk '{print $4}')" "$(echo "$side" | awk '{print $4}')"
done
summary "websocket echo $mib MiB in 16 KiB" "$kit_ms" "$(echo "$ref" | awk '{print $6}')"
summary "websocket echo $mib MiB vs plain TCP echo loop" "$kit_ms" "$(echo "$plain" | awk '{print $6}')"
summary "websocket echo $mib MiB vs memcpy" "$kit_ms" "$(echo "$copy" | awk '{print $6}')"
