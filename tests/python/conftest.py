"""Fixtures for the quorl tests: the module under test and the simulated basecall server.

The server is the project's own executable (testing/plinx_sim_server), started by the
fixture on a free loopback port and stopped again with SIGTERM.
"""

import json
import os
import pathlib
import select
import signal
import socket
import subprocess

import numpy as np
import pytest

import quorl

BUILD_DIR = pathlib.Path(os.environ.get("PLINX_BUILD_DIR", pathlib.Path(quorl.__file__).parent.parent))
SERVER_EXE = BUILD_DIR / "testing" / "plinx_sim_server"

# The configuration the simulated server offers by default.
CONFIG = "dna_r9.4.1_450bps_fast"
# Bounds for waiting on the server, in seconds. Generous: they only matter when broken.
START_BOUND_S = 10.0
STOP_BOUND_S = 10.0


class SimServer:
    """One plinx_sim_server process serving on tcp://127.0.0.1:<free port>, or on the
    endpoint given."""

    def __init__(self, *options, endpoint="tcp://127.0.0.1:*"):
        if not SERVER_EXE.exists():
            pytest.fail(f"simulated server not built: {SERVER_EXE}")
        self.proc = subprocess.Popen(
            [str(SERVER_EXE), endpoint, *options],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        ready, _, _ = select.select([self.proc.stdout], [], [], START_BOUND_S)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith(("tcp://", "ipc://")):
            self.stop()
            pytest.fail(f"simulated server did not report its endpoint: {line!r}")
        self.endpoint = line.strip()
        # The short form a user would type: "host:port" for TCP (the client adds the scheme).
        tcp = "tcp://"
        self.address = self.endpoint[len(tcp):] if self.endpoint.startswith(tcp) else self.endpoint

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(STOP_BOUND_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


@pytest.fixture(scope="session")
def server():
    # Reads come back split over three called blocks, so the client has to reassemble them.
    sim = SimServer("--blocks", "3")
    yield sim
    sim.stop()


@pytest.fixture
def dead_address():
    """A loopback address where nothing listens."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    return f"127.0.0.1:{port}"


def oracle(samples, tmp_path, *options, read_tag=0, read_id="read", daq_offset=0.0,
           daq_scaling=1.0):
    """The whole-read result the server computes for these samples, as a dict."""
    signal_file = tmp_path / f"signal-{read_tag}.bin"
    np.asarray(samples, dtype="<i2").tofile(signal_file)
    args = [str(SERVER_EXE), "oracle", str(signal_file), "--read-tag", str(read_tag),
            "--read-id", read_id, "--offset", repr(float(daq_offset)),
            "--scaling", repr(float(daq_scaling)), *options]
    done = subprocess.run(args, capture_output=True, text=True, timeout=START_BOUND_S, check=True)
    return json.loads(done.stdout)


def make_read(tag, samples, read_id=None, daq_offset=0.0, daq_scaling=1.0):
    return {
        "read_tag": tag,
        "read_id": read_id if read_id is not None else f"read-{tag}",
        "daq_offset": float(daq_offset),
        "daq_scaling": float(daq_scaling),
        "raw_data": samples,
    }


def synthetic_signal(rng, length):
    return rng.integers(-2000, 2000, size=length, dtype=np.int16)


@pytest.fixture
def good_read():
    return make_read(5, np.arange(10, dtype=np.int16), read_id="Test read-id")
