#!/bin/bash
# Installs the kit from a build tree into a temporary prefix and builds the
# live viewer example out of tree against it, once through the CMake package
# and once through pkg-config, as an application would; each viewer must then
# load its libraries and answer --help.
#
#   sdk_install_test.sh SOURCE_DIR BUILD_DIR "EXTRA CXX FLAGS"
set -euo pipefail
src="$1"
build="$2"
flags="${3:-}"
work="$(mktemp -d /tmp/qv-sdk.XXXXXX)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
for header in core/api/live_entry_points.h kit/heartbeat/qv_heartbeat.h; do
    test -f "$work/prefix/include/quorvane/$header" || { echo "not installed: $header"; exit 1; }
done
if find "$work/prefix/include" -name '*_test*' | grep -q .; then
    echo "test headers were installed"; exit 1
fi

# build_viewer NAME VAR=VALUE [CMAKE ARGS...]
build_viewer() {
    local name="$1" setting="$2"
    shift 2
    if ! env "$setting" cmake -S "$src/examples/live_viewer" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >"$work/$name.log" 2>&1 ||
       ! cmake --build "$work/$name" >>"$work/$name.log" 2>&1; then
        echo "live_viewer does not build with $name:"; tail -40 "$work/$name.log"; exit 1
    fi
    # Run from another folder with no library path: the viewer finds the kit
    # through its own run path, the kit's libraries find each other.
    (cd "$work" && env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 "$work/$name/live_viewer" --help) \
        | grep -q -- "--domain HOST:PORT" || { echo "live_viewer built with $name does not run"; exit 1; }
    set +e
    (cd "$work" && env -u LD_LIBRARY_PATH ASAN_OPTIONS=detect_leaks=0 "$work/$name/live_viewer" >/dev/null 2>&1)
    local rc=$?
    set -e
    [ "$rc" -eq 2 ] || { echo "live_viewer without arguments exited $rc, not 2"; exit 1; }
    echo "$name: built and ran"
}

build_viewer cmake-package CMAKE_PREFIX_PATH="$work/prefix"
build_viewer pkg-config PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" -DLIVE_VIEWER_PKGCONFIG=ON
