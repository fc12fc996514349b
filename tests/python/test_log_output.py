"""The library's log records stay out of a Python program's standard output: importing quorl
sends warnings and errors to standard error and drops the rest, unless the process has
configured the library's logging itself."""

import subprocess
import sys
import textwrap

import pytest

from conftest import CONFIG

CHILD = textwrap.dedent(
    """
    import sys
    from quorl import PlinxClient
    client = PlinxClient(sys.argv[1], sys.argv[2])
    client.set_params({"timeout": 50, "reconnect_timeout": 0})
    print("result", client.connect().name)
    client.disconnect()
    """
)


@pytest.mark.parametrize("reachable", [True, False], ids=["connected", "dead_address"])
def test_library_records_never_reach_stdout(reachable, server, dead_address):
    address = server.address if reachable else dead_address
    done = subprocess.run([sys.executable, "-c", CHILD, address, CONFIG],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    expected = "success" if reachable else "timed_out"
    assert done.stdout == f"result {expected}\n"
    if reachable:
        # Info records ("Connecting to server as ...") are dropped, not moved.
        assert "Connecting to server" not in done.stderr
    else:
        assert "Connection error. " in done.stderr
