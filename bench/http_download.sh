#!/usr/bin/env bash
# HTTP file download beside curl, in one run: nginx on 127.0.0.1 serves a file
# of random bytes (default 1024 MiB); the kit's download object
# (bench/http_download_tool.cpp, built here with -O2 from the sources) fetches
# it once, resuming from a first quarter already on disk, and once from
# nothing; `curl -o file` fetches it once. Every copy is compared with the
# source. Prints the wall time of each and the rate against curl.
# Usage: bash bench/http_download.sh [build-dir-ignored] [MiB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mib=${2:-1024}
work=$(mktemp -d)
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "building the timing driver..."
mkdir -p "$work/obj"
srcs=$(ls "$root"/core/base/*.cpp "$root"/core/net/*.cpp "$root"/core/http/*.cpp \
    "$root"/bench/http_download_tool.cpp | grep -v '_test\.cpp$')
printf '%s\n' $srcs | xargs -P 3 -I{} sh -c \
    'g++ -std=c++20 -O2 -DNDEBUG -I"$1" -c "$2" -o "$3/obj/$(echo "$2" | tr / _).o"' _ "$root" {} "$work"
g++ -o "$work/http_download_tool" "$work"/obj/*.o -lmbedtls -lmbedx509 -lmbedcrypto -lpthread

echo "making $mib MiB of random bytes..."
mkdir -p "$work/www" "$work/out"
head -c "$((mib * 1048576))" /dev/urandom >"$work/www/big.bin"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
http { access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path $work/tb; proxy_temp_path $work/tp; fastcgi_temp_path $work/tf;
  uwsgi_temp_path $work/tu; scgi_temp_path $work/ts;
  server { listen 127.0.0.1:$port; root $work/www; } }
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 200); do
    ss -ltn "sport = :$port" | grep -q LISTEN && break
    sleep 0.05
done
url="http://127.0.0.1:$port/big.bin"
now() { date +%s.%N; }
ms_since() { echo "$1 $(now)" | awk '{printf "%.1f", ($2 - $1) * 1000}'; }

head -c "$((mib * 1048576 / 4))" "$work/www/big.bin" >"$work/out/resumed.bin"
resumed=$("$work/http_download_tool" "$url" "$work/out/resumed.bin" 2>/dev/null)
cmp -s "$work/www/big.bin" "$work/out/resumed.bin" || { echo "resumed copy differs"; exit 1; }
rm -f "$work/out/resumed.bin"

whole=$("$work/http_download_tool" "$url" "$work/out/kit.bin" 2>/dev/null)
cmp -s "$work/www/big.bin" "$work/out/kit.bin" || { echo "kit copy differs"; exit 1; }
rm -f "$work/out/kit.bin"

t0=$(now)
curl -s -o "$work/out/curl.bin" "$url"
ref=$(ms_since "$t0")
cmp -s "$work/www/big.bin" "$work/out/curl.bin" || { echo "curl copy differs"; exit 1; }

echo "kit resumed (3/4 fetched): $resumed"
echo "kit whole:                 $whole"
kit_ms=$(echo "$whole" | awk '{print $6}')
printf "%-40s %10s %10s %9s\n" "case" "kit ms" "curl ms" "rate/curl"
awk -v k="$kit_ms" -v r="$ref" -v m="$mib" \
    'BEGIN { printf "%-40s %10.1f %10.1f %8.2fx\n", "download " m " MiB from nginx", k, r, r / k }'
