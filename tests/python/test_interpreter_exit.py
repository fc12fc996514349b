"""A program that ends while a daemon thread is inside a quorl call that released the
interpreter lock exits as it would without quorl: no abort, its own exit status.

Each case runs in a child interpreter. A daemon thread makes one kind of call, once (a
call that waits) or in a loop (a call that returns soon); the main thread returns once the
thread is inside it. At shutdown the interpreter ends a thread that tries to take its lock
back; that must neither abort the process nor hang its exit. The child's shutdown lasts a
while (a finalizer that lets go of the lock, as closing files or connections does), longer
than the calls that wait take to look at the lock again.
"""

import subprocess
import sys
import textwrap

import pytest

from conftest import CONFIG, SimServer

# Generous: it only matters when the child hangs at exit.
CHILD_BOUND_S = 60.0

CHILD = textwrap.dedent(
    """
    import pathlib, sys, threading, time, types, numpy as np
    from quorl import PlinxClient

    case, address, config, status = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    BOUND_S = 30.0

    def read(tag):
        samples = (np.arange(4000) % 97 + 400).astype(np.int16)
        return {"read_tag": tag, "read_id": f"r{tag}", "raw_data": samples,
                "daq_offset": 0.0, "daq_scaling": 1.0}

    class SlowShutdown:
        # Runs while the interpreter finalizes, without its lock for four signal polls.
        def __del__(self, sleep=time.sleep):
            sleep(0.2)

    # Kept by a module of its own: the daemon thread's frames keep __main__'s globals alive.
    holder = types.ModuleType("slow_shutdown")
    holder.finalizer = SlowShutdown()
    sys.modules[holder.__name__] = holder
    del holder
    client = PlinxClient(address, config)
    if case in ("pass_read_waits", "pass_read_loop", "finish"):
        # The server never takes a read: they stay with the client, whose queue fills up.
        assert client.set_params({"max_reads_queued": 2}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        tag = 0
        while client.pass_read(read(tag), 1) == PlinxClient.read_accepted:
            tag += 1

    def query(name):
        method = getattr(PlinxClient, name)
        return lambda: method(address, 20)

    # Calls that wait until the program has ended, made once; the others in a loop.
    WAITING = {
        "connect": client.connect,
        "pass_read_waits": lambda: client.pass_read(read(10**6), 600000),
        "finish": client.finish,
    }
    REPEATED = {
        "get_completed_reads": client.get_completed_reads,
        "get_basecalling_config": client.get_basecalling_config,
        "get_alignment_sam_header": client.get_alignment_sam_header,
        "disconnect": client.disconnect,
        "finish_unconnected": client.finish,
        "pass_read_loop": lambda: client.pass_read(read(10**6), 20),
        "client_deallocation": lambda: PlinxClient(address, config).disconnect(),
        "get_barcode_kits": query("get_barcode_kits"),
        "get_lamp_kits": query("get_lamp_kits"),
        "get_server_stats": query("get_server_stats"),
        "get_server_information": query("get_server_information"),
        "get_server_internal_state": query("get_server_internal_state"),
    }
    calls = threading.Event()

    def repeat(call):
        while True:
            call()
            calls.set()

    if case in WAITING:
        threading.Thread(target=WAITING[case], daemon=True).start()
        # The call waits on a thread of its own, named so, while the caller polls for signals.
        deadline = time.monotonic() + BOUND_S
        tasks = pathlib.Path("/proc/self/task")
        while not any(p.read_text().strip() == "quorl_call" for p in tasks.glob("*/comm")):
            assert time.monotonic() < deadline, "the call never started waiting"
            time.sleep(0.005)
    else:
        threading.Thread(target=repeat, args=(REPEATED[case],), daemon=True).start()
        assert calls.wait(BOUND_S), "the call never returned"
    print("ending", flush=True)
    sys.exit(status)
    """
)

NO_SERVER = ["get_completed_reads", "get_basecalling_config", "get_alignment_sam_header",
             "disconnect", "finish_unconnected", "client_deallocation"]
DEAD_ADDRESS = ["connect", "get_barcode_kits", "get_lamp_kits", "get_server_stats",
                "get_server_information", "get_server_internal_state"]
STUCK_SERVER = ["pass_read_waits", "pass_read_loop", "finish"]


@pytest.fixture(scope="module")
def stuck_server():
    """A simulated server that never takes a read."""
    sim = SimServer("--fault", "PASS_FIRST_RAW_BLOCK@1x0=reply:NOT_READY")
    yield sim
    sim.stop()


def _run_child(tmp_path, case, address, status):
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    try:
        return subprocess.run([sys.executable, str(script), case, address, CONFIG, str(status)],
                              capture_output=True, text=True, timeout=CHILD_BOUND_S)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"{case}: the program did not exit within {CHILD_BOUND_S} s: {hung.stderr}")


@pytest.mark.parametrize("case", NO_SERVER + DEAD_ADDRESS + STUCK_SERVER)
def test_program_ends_while_a_thread_is_inside_a_call(case, dead_address, stuck_server,
                                                      tmp_path):
    address = stuck_server.address if case in STUCK_SERVER else dead_address
    done = _run_child(tmp_path, case, address, 0)
    assert done.stdout.strip() == "ending", done.stderr
    assert "terminate" not in done.stderr and "Fatal Python error" not in done.stderr, done.stderr
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("case", ["get_completed_reads", "connect"])
def test_program_keeps_its_own_exit_status(case, dead_address, tmp_path):
    done = _run_child(tmp_path, case, dead_address, 3)
    assert done.returncode == 3, done.stderr
