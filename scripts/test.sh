#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the C++ suites and, through ctest, the
# Python tests).
# scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
# A first argument that starts with "-" is a CMake option: the build folder is then build/.
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
    build="${1:-$root/build}"
    shift
fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" -DPLINX_BUILD_TESTS=ON "$@"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
