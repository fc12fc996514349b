"""Arrays of completed reads take the library's buffers over instead of copying them: each
owns its elements through its base object, stays valid after the client and its engine are
gone, and is independent of every other array."""

import gc
import subprocess
import sys
import textwrap
import time

import numpy as np

from conftest import CONFIG, make_read, oracle, synthetic_signal
from quorl import PlinxClient

FINISH_BOUND_S = 20
# Bound for a child interpreter's whole run; it only matters when something is broken.
CHILD_BOUND_S = 120


def completed_reads(server, samples, count):
    client = PlinxClient(server.address, CONFIG)
    assert client.set_params({"move_and_trace_enabled": True}) == PlinxClient.success
    assert client.connect() == PlinxClient.success, client.get_error_message()
    for tag in range(1, count + 1):
        assert client.pass_read(make_read(tag, samples), 1000) == PlinxClient.read_accepted
    assert client.finish(FINISH_BOUND_S) == PlinxClient.success
    reads = client.get_completed_reads()
    client.disconnect()
    return reads


def test_arrays_outlive_the_client_and_match_the_oracle(server, tmp_path):
    samples = synthetic_signal(np.random.default_rng(11), 3000)
    reads = completed_reads(server, samples, 2)
    # The client, its engine and the read records are gone; only the arrays hold the data.
    gc.collect()
    assert len(reads) == 2
    called = oracle(samples, tmp_path, "--use-config", CONFIG, read_tag=1, read_id="read-1")
    first = next(r for r in reads if r["read_tag"] == 1)
    datasets = first["datasets"]
    np.testing.assert_array_equal(datasets["raw_data"], samples)
    moves = datasets["movement"]
    assert moves.base is not None and not moves.flags.owndata
    np.testing.assert_array_equal(moves, np.asarray(called["moves"], dtype=moves.dtype))
    # Every array has storage of its own: writing one leaves every other unchanged.
    other = next(r for r in reads if r["read_tag"] == 2)["datasets"]
    before = other["movement"].copy()
    moves[:] = 0
    datasets["raw_data"][:] = 0
    np.testing.assert_array_equal(other["movement"], before)
    np.testing.assert_array_equal(other["raw_data"], samples)


# Rounds of reads, each round's arrays kept while the next round is made and dropped after it,
# so that the storage of a dropped round is what later reads are copied into.
DROPPING_CHILD = textwrap.dedent(
    """
    import gc, sys
    import numpy as np
    from quorl import PlinxClient

    address, config = sys.argv[1:3]
    rng = np.random.default_rng(12)

    def completed_reads(signals):
        client = PlinxClient(address, config)
        assert client.set_params({"move_and_trace_enabled": True}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        for tag, samples in signals.items():
            read = {"read_tag": tag, "read_id": f"read-{tag}", "raw_data": samples,
                    "daq_offset": 0.0, "daq_scaling": 1.0}
            assert client.pass_read(read, 1000) == PlinxClient.read_accepted
        assert client.finish(20) == PlinxClient.success
        reads = client.get_completed_reads()
        client.disconnect()
        return reads

    held = []  # (array, its elements when it came) of the round before
    for first_tag in range(1, 17, 4):
        signals = {tag: rng.integers(-2000, 2000, size=2000, dtype=np.int16)
                   for tag in range(first_tag, first_tag + 4)}
        reads = completed_reads(signals)
        assert sorted(r["read_tag"] for r in reads) == sorted(signals)
        arrays = []
        for read in reads:
            datasets = read["datasets"]
            np.testing.assert_array_equal(datasets["raw_data"], signals[read["read_tag"]])
            assert datasets["raw_data"].base is not None, "raw_data copied, not taken over"
            arrays += [(a, a.copy()) for a in datasets.values() if isinstance(a, np.ndarray)]
        del reads, read, datasets
        gc.collect()
        # Each taken-over array is the only holder of its base, so the elements go with it.
        taken = [a for a, _ in arrays if a.base is not None]
        assert all(sys.getrefcount(a.base) == 2 for a in taken)
        assert len({id(a.base) for a in taken}) == len(taken)
        del taken
        # No two live arrays over the same memory, and none changed meanwhile.
        live = held + arrays
        for i, (one, _) in enumerate(live):
            for other, _ in live[i + 1:]:
                assert not np.may_share_memory(one, other), "two arrays share storage"
        for array, elements in live:
            np.testing.assert_array_equal(array, elements)
        del live
        held = arrays  # the round before goes: its storage is handed back
        del arrays
        gc.collect()
    del held
    gc.collect()
    print("ok")
    """
)


def test_dropping_the_arrays_frees_nothing_twice(server, tmp_path):
    """Storage freed twice shows as a crash, as two live arrays over the same memory, or as
    elements that change under an array; a child interpreter runs the reads, so that a crash
    fails this test instead of ending the whole run."""
    script = tmp_path / "child.py"
    script.write_text(DROPPING_CHILD)
    done = subprocess.run([sys.executable, str(script), server.address, CONFIG],
                          capture_output=True, text=True, timeout=CHILD_BOUND_S)
    assert (done.returncode, done.stdout) == (0, "ok\n"), done.stderr


def pass_and_collect(client, reads):
    for tag, samples in reads:
        assert client.pass_read(make_read(tag, samples), 1000) == PlinxClient.read_accepted
    deadline = time.monotonic() + FINISH_BOUND_S
    done = {}
    while len(done) < len(reads) and time.monotonic() < deadline:
        for read in client.get_completed_reads():
            done[read["read_tag"]] = read
        time.sleep(0.005)
    assert len(done) == len(reads)
    return done


def test_signal_storage_reused_between_reads_holds_each_reads_own_samples(server):
    # Reads of several lengths, whose storage is released in between (arrays dropped), so
    # that later reads are copied into storage earlier reads had: each comes back with its
    # own samples, of its own length, and nothing of another read.
    rng = np.random.default_rng(13)
    client = PlinxClient(server.address, CONFIG)
    assert client.connect() == PlinxClient.success, client.get_error_message()
    tag = 1
    for lengths in ([3000, 3000, 5000], [2000, 2900, 4999], [1, 3000, 2500], [6000, 4000]):
        reads = []
        for length in lengths:
            reads.append((tag, synthetic_signal(rng, length)))
            tag += 1
        done = pass_and_collect(client, reads)
        for read_tag, samples in reads:
            np.testing.assert_array_equal(done[read_tag]["datasets"]["raw_data"], samples)
        del done
        gc.collect()
    client.disconnect()
