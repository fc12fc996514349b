"""Arrays of completed reads take the library's buffers over instead of copying them: each
owns its elements through its base object, stays valid after the client and its engine are
gone, and is independent of every other array."""

import gc
import time

import numpy as np

from conftest import CONFIG, make_read, oracle, synthetic_signal
from quorl import PlinxClient

FINISH_BOUND_S = 20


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


def test_dropping_the_arrays_frees_nothing_twice(server):
    samples = synthetic_signal(np.random.default_rng(12), 2000)
    for _ in range(3):
        reads = completed_reads(server, samples, 4)
        arrays = [a for r in reads for a in r["datasets"].values() if isinstance(a, np.ndarray)]
        del reads
        gc.collect()
        total = sum(int(a.sum()) for a in arrays)  # still readable after the dicts went
        assert isinstance(total, int)
        del arrays
        gc.collect()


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
