#!/usr/bin/env bash
# One-command demo: installs what is missing, builds, starts the simulated basecall server
# on a free loopback port, basecalls a few hundred synthetic reads from Python through
# quorl, and stops the server again (also when something fails).
# scripts/demo.sh [build-dir] [options for examples/python/basecall_demo.py...]
# A first argument that starts with "-" is an option for the program: the build folder is
# then build/ (scripts/demo.sh --reads 50).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
    build="${1:-$root/build}"
    shift
fi

bash "$root/scripts/setup.sh"
# The test suites are not needed here; scripts/test.sh adds them to the same build folder
# later without rebuilding anything built now.
bash "$root/scripts/build.sh" "$build" -DPLINX_BUILD_TESTS=OFF

server_exe="$build/testing/plinx_sim_server"
if [ ! -x "$server_exe" ]; then
    echo "demo: $server_exe was not built" >&2
    exit 1
fi
if ! ls "$build"/python/quorl*.so >/dev/null 2>&1; then
    echo "demo: the quorl module was not built in $build/python" >&2
    exit 1
fi

server_pid=""
server_out="$(mktemp)"
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -f "$server_out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server prints its bound endpoint (tcp://127.0.0.1:<port>) alone on its first line.
"$server_exe" 'tcp://127.0.0.1:*' >"$server_out" &
server_pid=$!
endpoint=""
for _ in $(seq 100); do
    endpoint="$(head -n 1 "$server_out")"
    case "$endpoint" in tcp://*:[0-9]*) break ;; esac
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "demo: the simulated server exited before reporting its endpoint" >&2
        exit 1
    fi
    sleep 0.1
done
case "$endpoint" in
    tcp://*:[0-9]*) ;;
    *) echo "demo: the simulated server did not report its endpoint" >&2; exit 1 ;;
esac
echo "demo: simulated basecall server at $endpoint"

PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" \
    /usr/bin/python3 "$root/examples/python/basecall_demo.py" "${endpoint#tcp://}" "$@"
