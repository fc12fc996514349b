#!/usr/bin/env bash
# Installs every Debian package the project needs, skipping those already installed.
# scripts/setup.sh --fuzz also installs clang and its sanitizer runtimes for tests/fuzz.
set -euo pipefail
packages=(
    build-essential cmake ninja-build git pkg-config libgtest-dev libgmock-dev
    libboost-log-dev libboost-filesystem-dev libboost-thread-dev libboost-date-time-dev
    libboost-system-dev libbenchmark-dev libzmq3-dev cppzmq-dev libflatbuffers-dev flatbuffers-compiler
    rapidjson-dev pybind11-dev python3-dev python3-numpy python3-pytest
    python3-venv python3-pip python3-setuptools python3-wheel
)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
