"""Ctrl-C during a blocking call: KeyboardInterrupt within a fraction of a second, the client
left disconnected, and every read it held handed back (uncalled) by get_completed_reads.

Each case runs in a child interpreter that gets a real SIGINT. The child announces the call
on stdout; the signal is sent once the thread that runs the library call for it
("quorl_call") exists, that is while the call waits.
"""

import os
import pathlib
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import CONFIG, SimServer

# Generous bounds: they only matter when something is broken.
START_BOUND_S = 30.0
# What the user sees; the library's stop takes about 100 ms and the module polls signals
# every 50 ms, so this leaves room for a loaded machine.
INTERRUPT_BOUND_S = 1.0

CHILD = textwrap.dedent(
    """
    import sys, numpy as np
    from quorl import PlinxClient

    case, address, config = sys.argv[1:4]

    def read(tag):
        signal = (np.arange(4000) % 97 + 400).astype(np.int16)
        return {"read_tag": tag, "read_id": f"r{tag}", "raw_data": signal,
                "daq_offset": 0.0, "daq_scaling": 1.0}

    client = PlinxClient(address, config)
    passed = 0
    if case != "connect":
        # The server answers every first block with NOT_READY: reads stay with the client.
        params = {"max_reads_queued": 2}
        if case == "pass_read_default_wait":
            params["default_pass_read_timeout_ms"] = 600000
        assert client.set_params(params) == PlinxClient.success
        assert client.connect() == PlinxClient.success
        while client.pass_read(read(passed), 1) == PlinxClient.read_accepted:
            passed += 1
    print("calling", flush=True)
    try:
        if case == "connect":
            outcome = client.connect()
        elif case == "finish":
            outcome = client.finish()
        elif case == "pass_read":
            outcome = client.pass_read(read(passed), 600000)
        else:
            outcome = client.pass_read(read(passed))
        print("returned", outcome, flush=True)
    except KeyboardInterrupt:
        status = client.get_status()
        back = client.get_completed_reads()
        called = sum(1 for r in back if "sequence" in r["datasets"])
        print("interrupted", status.name, passed, len(back), called, flush=True)
    """
)


def _has_call_thread(pid):
    for comm in pathlib.Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            if comm.read_text().strip() == "quorl_call":
                return True
        except OSError:
            pass
    return False


def _read_line(proc, bound_s):
    ready, _, _ = select.select([proc.stdout], [], [], bound_s)
    return proc.stdout.readline().strip() if ready else ""


@pytest.fixture
def stuck_server():
    """A simulated server that never takes a read."""
    sim = SimServer("--fault", "PASS_FIRST_RAW_BLOCK@1x0=reply:NOT_READY")
    yield sim
    sim.stop()


@pytest.mark.parametrize("case", ["connect", "finish", "pass_read", "pass_read_default_wait"])
def test_ctrl_c_interrupts_a_blocking_call(case, dead_address, stuck_server, tmp_path):
    address = dead_address if case == "connect" else stuck_server.address
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    proc = subprocess.Popen(
        [sys.executable, str(script), case, address, CONFIG],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert _read_line(proc, START_BOUND_S) == "calling", proc.stderr.read()
        deadline = time.monotonic() + START_BOUND_S
        while not _has_call_thread(proc.pid):
            assert proc.poll() is None, proc.stderr.read()
            assert time.monotonic() < deadline, "the call never started waiting"
            time.sleep(0.005)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        line = _read_line(proc, START_BOUND_S)
        took = time.monotonic() - sent
        assert proc.wait(START_BOUND_S) == 0, proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    words = line.split()
    assert words[:2] == ["interrupted", "disconnected"], line
    passed, back, called = map(int, words[2:])
    assert back == passed and called == 0, f"reads held: {passed}, back: {back}, called: {called}"
    if case != "connect":
        assert passed > 0
    print(f"{case}: KeyboardInterrupt after {took:.3f} s")
    assert took < INTERRUPT_BOUND_S, f"KeyboardInterrupt took {took:.3f} s"


def test_a_signal_whose_handler_does_not_raise_lets_the_call_go_on(tmp_path):
    """Only a handler that raises interrupts: with a SIGINT handler of the program's own,
    finish runs its handler and goes on to the end, and every read comes back called."""
    slow = SimServer("--fault", "GET_FIRST_CALLED_BLOCK@1=delay:500")
    script = tmp_path / "child.py"
    script.write_text(textwrap.dedent(
        """
        import os, pathlib, signal, sys, threading, time, numpy as np
        from quorl import PlinxClient

        seen = []
        signal.signal(signal.SIGINT, lambda *args: seen.append(args[0]))

        def interrupt_the_call():
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                names = [p.read_text().strip() for p in pathlib.Path("/proc/self/task").glob("*/comm")]
                if "quorl_call" in names:
                    os.kill(os.getpid(), signal.SIGINT)
                    return
                time.sleep(0.005)

        client = PlinxClient(sys.argv[1], sys.argv[2])
        assert client.connect() == PlinxClient.success
        samples = (np.arange(4000) % 97 + 400).astype(np.int16)
        for tag in range(3):
            assert client.pass_read({"read_tag": tag, "read_id": f"r{tag}", "raw_data": samples,
                                     "daq_offset": 0.0, "daq_scaling": 1.0}) == PlinxClient.read_accepted
        threading.Thread(target=interrupt_the_call, daemon=True).start()
        result = client.finish()
        back = client.get_completed_reads()
        print(result.name, len(seen), sum(1 for r in back if "sequence" in r["datasets"]))
        """))
    try:
        done = subprocess.run([sys.executable, str(script), slow.address, CONFIG],
                              capture_output=True, text=True, timeout=60)
    finally:
        slow.stop()
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["success", "1", "3"]
