"""A host process that configured the library's logging before importing quorl keeps its
configuration: the module's standard-error default is only for a process that configured
nothing. The host here is a Python program that drives the library's exported C++ log
configuration through ctypes before the import, as an embedding host would in C++."""

import subprocess
import sys
import textwrap

import pytest

from conftest import CONFIG

# The child loads the extension's shared object (and with it libplinx_client) without
# initialising the module, calls the chosen operation, then imports quorl and fails a connect.
CHILD = textwrap.dedent(
    """
    import ctypes
    import importlib.util
    import sys

    operation = sys.argv[3]
    if operation:
        library = ctypes.CDLL(importlib.util.find_spec("quorl").origin, mode=ctypes.RTLD_GLOBAL)
        getattr(library, operation)()

    from quorl import PlinxClient
    client = PlinxClient(sys.argv[1], sys.argv[2])
    client.set_params({"timeout": 50, "reconnect_timeout": 0})
    print("result", client.connect().name)
    client.disconnect()
    """
)

# Mangled names of common::logging::LoggerOptionsUtils' operations (no arguments, no result).
DISABLE_ALL_LOGS = "_ZN6common7logging18LoggerOptionsUtils14DisableAllLogsEv"
CONSOLE_SET = "_ZN6common7logging18LoggerOptionsUtils20SetDefaultLogOptionsEv"


@pytest.mark.parametrize(
    "operation, on_stderr, on_stdout",
    [
        # Nothing configured: the module's default, warnings and errors on standard error.
        ("", True, False),
        # Switched off: stays off.
        (DISABLE_ALL_LOGS, False, False),
        # The console set: errors on standard error, info records on standard output.
        (CONSOLE_SET, True, True),
    ],
    ids=["nothing_configured", "switched_off", "console_set"],
)
def test_configuration_before_import_stands(operation, on_stderr, on_stdout, dead_address):
    done = subprocess.run([sys.executable, "-c", CHILD, dead_address, CONFIG, operation],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("result timed_out\n")
    assert ("Connection error. " in done.stderr) == on_stderr, done.stderr
    assert ("Connecting to server" in done.stdout) == on_stdout, done.stdout
