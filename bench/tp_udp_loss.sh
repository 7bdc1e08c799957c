#!/usr/bin/env bash
# TP over UDP beside TP over TCP under the same packet loss, in one run: the
# same transfer (default 2 MiB each way at once, 1 KiB messages,
# bench/tp_udp_loss_tool.cpp) over the reliable UDP stream and over TCP,
# three runs each, at 0 %, 1 % and 10 % loss. The loss is made in a network
# namespace of this script's own (unshare -n) whose loopback has a 1500-byte
# MTU and an nftables rule dropping that share of every packet at random, so
# both transports lose alike. tc netem would add delay and reordering but is
# missing from some kernels; reordering for TP-UDP alone goes through
# testing/udp_loss_relay.py (one row, with its 5 ms delay, no TCP beside it).
# Prints the median seconds of each and the UDP time against TCP's.
# Needs root, unshare and nft (Debian: nftables); skips the namespace rows
# without them.
# Usage: bash bench/tp_udp_loss.sh <build-dir> [KiB each way]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kib=${2:-2048}
bytes=$((kib * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/lib/common.sh"

build_tool tp_udp_loss_tool

# run_in_ns PER_MILLE KIND: seconds of one transfer in a lossy namespace.
run_in_ns() {
    unshare -n bash -c '
        set -e
        ip link set lo up
        ip link set lo mtu 1500
        nft add table inet qv_loss
        nft add chain inet qv_loss input "{ type filter hook input priority 0; }"
        [ "$1" = 0 ] || nft add rule inet qv_loss input iif lo numgen random mod 1000 "<" "$1" drop
        exec "$2" "$3" "$4" 300' _ "$1" "$work/tp_udp_loss_tool" "$2" "$bytes" 2>"$work/tool.err" |
        awk '/^seconds/ { print $2 }'
}

# median3 CMD...: the median of three runs' seconds (fails on an empty one).
median3() {
    local a b c
    a=$("$@"); b=$("$@"); c=$("$@")
    [ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ] || fail "a transfer did not finish: $(tail -c 300 "$work/tool.err")"
    printf "%s\n%s\n%s\n" "$a" "$b" "$c" | sort -g | sed -n 2p
}

echo "TP over UDP vs TP over TCP, $kib KiB each way, median of 3 runs"
printf "%-44s %10s %10s %9s\n" "case" "udp ms" "tcp ms" "udp/tcp"
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v nft >/dev/null &&
    unshare -n nft list tables >/dev/null 2>&1; then
    for loss in 0 10 100; do
        udp=$(median3 run_in_ns "$loss" udp)
        tcp=$(median3 run_in_ns "$loss" tcp)
        goal=-
        [ "$loss" = 0 ] || goal=2
        summary "TP-UDP vs TCP, $((loss / 10)).$((loss % 10)) % loss, $kib KiB each way" \
            "$(awk -v s="$udp" 'BEGIN { print s * 1000 }')" "$(awk -v s="$tcp" 'BEGIN { print s * 1000 }')" "$goal"
    done
else
    echo "(no root, unshare or nft: the rows beside TCP are skipped)"
fi

# Reordering and delay, which a packet filter cannot make: the relay, UDP only.
relay_run() {
    "$work/tp_udp_loss_tool" udp "$bytes" 300 relay "$root/testing/udp_loss_relay.py" "$work/relay.json" \
        --seed 7 --loss 0.01 --reorder 0.05 --delay 5 2>"$work/tool.err" | awk '/^seconds/ { print $2 }'
}
relay=$(median3 relay_run)
echo "TP-UDP through the relay (1 % loss, 5 % reordered, 5 ms each way): $relay s"
