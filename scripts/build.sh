#!/usr/bin/env bash
# build.sh [release|asan|tsan|dev]: configures and builds into build/<kind>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=address) ;;
    tsan) flags=(-DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=thread) ;;
    dev) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_DEV_MODE=ON) ;;
    *) echo "usage: build.sh [release|asan|tsan|dev]" >&2; exit 2 ;;
esac
# ccache, where present, lets several checkouts of the project share compiled objects.
if command -v ccache >/dev/null; then
    flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
fi
cmake -S "$top" -B "$top/build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$top/build/$kind" ${NORVANE_BUILD_JOBS:+-j "$NORVANE_BUILD_JOBS"}
