# Helpers sourced by the side-by-side benchmark scripts (not run on its own).
# Expects $root (the repository) and $work (a scratch folder) to be set.

# build_tool NAME "SOURCE-GLOBS" "LIBS": compiles the timing driver
# bench/NAME.cpp with the given module sources (tests left out) at -O2 into
# $work/NAME.
build_tool() {
    local name=$1 globs=$2 libs=$3
    echo "building the timing driver..."
    mkdir -p "$work/obj-$name"
    # shellcheck disable=SC2086 # the globs are meant to expand
    local srcs
    srcs=$(cd "$root" && ls $globs "bench/$name.cpp" | grep -v '_test\.cpp$')
    printf '%s\n' $srcs | xargs -P 3 -I{} sh -c \
        'g++ -std=c++20 -O2 -DNDEBUG -I"$1" -c "$1/$2" -o "$3/$(echo "$2" | tr / _).o"' _ "$root" {} "$work/obj-$name"
    # shellcheck disable=SC2086
    g++ -o "$work/$name" "$work/obj-$name"/*.o $libs -lpthread
}

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_listen PORT: until something listens on 127.0.0.1:PORT (10 s at most),
# without connecting to it.
wait_listen() {
    for _ in $(seq 1 200); do
        ss -ltn "sport = :$1" | grep -q LISTEN && return 0
        sleep 0.05
    done
    return 1
}

now() { date +%s.%N; }
ms_since() { echo "$1 $(now)" | awk '{printf "%.1f", ($2 - $1) * 1000}'; }
