#!/usr/bin/env bash
# The Python package as a user gets it: a fresh virtual environment on Debian's Python (with
# its numpy, setuptools and wheel), `pip install .` offline, quorl imported from another
# folder without LD_LIBRARY_PATH or PYTHONPATH, the demo program against the simulated
# server, and `pip uninstall` leaving the environment as it was.
#   tests/install/check_pip.sh <build-dir>     (a build that has testing/plinx_sim_server)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: check_pip.sh <build-dir>}" && pwd)"
server_exe="$build/testing/plinx_sim_server"
[ -x "$server_exe" ] || { echo "check_pip: $server_exe was not built" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_pip: $*" >&2; exit 1; }

venv="$work/venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$venv" && find . | sort) >"$work/before.txt"

echo "check_pip: pip install"
"$venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir --quiet "$root"

# From a folder that holds nothing of the project, with no search path of ours set.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
run_python() { env -u LD_LIBRARY_PATH -u PYTHONPATH "$venv/bin/python" "$@"; }
run_python - "$venv" <<'PY'
import pathlib, sys
import quorl
venv = pathlib.Path(sys.argv[1]).resolve()
where = pathlib.Path(quorl.__file__).resolve()
assert venv in where.parents, f"quorl imported from {where}, not from the environment"
assert quorl.PlinxClient.__doc__, "the class has no docstring"
print(f"check_pip: imported {where.name}, version {quorl.PlinxClient.get_software_version()}")
PY

"$server_exe" 'tcp://127.0.0.1:*' >"$work/server.out" &
server_pid=$!
endpoint=""
for _ in $(seq 100); do
    endpoint="$(head -n 1 "$work/server.out")"
    case "$endpoint" in tcp://*:[0-9]*) break ;; esac
    kill -0 "$server_pid" 2>/dev/null || fail "the simulated server exited"
    sleep 0.1
done
case "$endpoint" in tcp://*:[0-9]*) ;; *) fail "the simulated server did not report its endpoint" ;; esac
run_python "$root/examples/python/basecall_demo.py" "${endpoint#tcp://}" --reads 40
kill -TERM "$server_pid"
wait "$server_pid" || fail "the simulated server did not exit cleanly"
server_pid=""

echo "check_pip: pip uninstall"
"$venv/bin/pip" uninstall --yes --quiet quorl
cd "$work"
(cd "$venv" && find . | sort) >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt"; then
    fail "pip uninstall left the files above behind"
fi
echo "check_pip: passed"
