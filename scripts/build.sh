#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh [build-dir] [extra cmake args...]
# Parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (one compile job takes about 0.9 GB of
# memory), else one per processor.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
# A first argument that starts with "-" is a CMake option: the build folder is then build/.
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
    build="${1:-$root/build}"
    shift
fi
cmake -S "$root" -B "$build" -G Ninja -DPython_EXECUTABLE=/usr/bin/python3 "$@"
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
