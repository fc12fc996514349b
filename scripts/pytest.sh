#!/usr/bin/env bash
# Runs the Python tests against the module in a build folder: scripts/pytest.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
export PLINX_BUILD_DIR="$build"
/usr/bin/python3 -m pytest -q "$root/tests/python"
