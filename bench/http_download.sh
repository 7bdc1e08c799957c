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
. "$root/bench/lib/common.sh"

build_tool http_download_tool "core/base/*.cpp core/base/*/*.cpp core/net/*.cpp core/http/*.cpp" "-lmbedtls -lmbedx509 -lmbedcrypto"

echo "making $mib MiB of random bytes..."
mkdir -p "$work/www" "$work/out"
head -c "$((mib * 1048576))" /dev/urandom >"$work/www/big.bin"

port=$(free_port)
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
wait_listen "$port"
url="http://127.0.0.1:$port/big.bin"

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
