#!/usr/bin/env bash
# Starts the simulated basecall server, runs the example against it and stops the server.
#   run_with_sim_server.sh <plinx_sim_server> <basecall_example> [example arguments after the address...]
set -euo pipefail
server_bin="$1"
example_bin="$2"
shift 2

workdir="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$workdir"
}
trap cleanup EXIT

# The server prints the endpoint it bound, alone, on its first line of output.
coproc SERVER { exec "$server_bin" "ipc://$workdir/sim.sock"; }
server_pid="$SERVER_PID"
# A plain copy of the coprocess's output descriptor, which background jobs can inherit.
exec {server_out}<&"${SERVER[0]}"
endpoint=""
if ! read -r -t 10 -u "$server_out" endpoint || [ -z "$endpoint" ]; then
    echo "simulated server did not report its endpoint" >&2
    exit 1
fi
# Keep draining its output so it never blocks on a full pipe.
cat <&"$server_out" >/dev/null &

# The client takes "host:port" for TCP and adds "tcp://" itself; ipc:// stays as it is.
address="${endpoint#tcp://}"
echo "simulated server at $endpoint"
"$example_bin" "$address" "$@"
