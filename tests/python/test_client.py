"""PlinxClient against the simulated basecall server: lifecycle, reads checked against the
server's oracle, and the server queries."""

import json
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from conftest import CONFIG, SimServer, make_read, oracle, synthetic_signal
from quorl import PlinxClient

FINISH_BOUND_S = 20
INDEX = "/ref/genome.mmi"
BED = "/ref/genome.bed"


@pytest.fixture
def connect(server):
    """Connects a client with extra parameters; disconnects every client it made."""
    clients = []

    def make(config=CONFIG, params=None, address=None):
        client = PlinxClient(address or server.address, config)
        clients.append(client)
        assert client.set_params({"timeout": 2000, **(params or {})}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        return client

    yield make
    for client in clients:
        client.disconnect()


def test_lifecycle(connect):
    client = connect()
    assert client.get_status() == PlinxClient.connected
    assert repr(client) == "PlinxClient(status=connected)"
    assert client.connect() == PlinxClient.already_connected
    assert client.set_params({"bogus": None}) == PlinxClient.already_connected
    config, result = client.get_basecalling_config()
    assert result == PlinxClient.success
    assert config["config_name"] == CONFIG
    assert config["model_type"] == "flipflop"
    assert config["model_stride"] == 5
    assert config["beam_cut"] == 100.0 and config["beam_width"] == 40
    assert client.get_alignment_sam_header() == ("", PlinxClient.success)
    assert client.get_completed_reads() == []
    assert json.loads(client.get_internal_state())["PlinxClient"]["status"] == "connected"
    assert client.disconnect() == PlinxClient.success
    assert client.get_status() == PlinxClient.disconnected
    assert client.disconnect() == PlinxClient.no_connection
    assert client.pass_read(make_read(1, np.zeros(500, np.int16))) == PlinxClient.not_accepting_reads


def test_unknown_config_is_refused(server):
    client = PlinxClient(server.address, "no_such_config")
    assert client.connect() == PlinxClient.basecall_config_unavailable
    assert client.get_status() == PlinxClient.error_state
    assert client.get_error_message().startswith("[basecall_config_unavailable] ")
    assert client.disconnect() == PlinxClient.success


def test_disconnect_during_connect_says_so_and_leaves_nothing_registered():
    """Another thread disconnects while the server holds the CONNECT reply: connect answers
    failed with a message that says why, and the server keeps no registration of the client
    (the reply is awaited and the registration ended with DISCONNECT)."""
    sim = SimServer("--fault", "CONNECT=delay:800")
    try:
        client = PlinxClient(sim.address, CONFIG)
        outcome = []
        thread = threading.Thread(target=lambda: outcome.append(client.connect()))
        thread.start()
        deadline = time.monotonic() + 10
        while client.get_status() != PlinxClient.connecting:
            assert time.monotonic() < deadline, "connect never reached CONNECT"
            time.sleep(0.005)
        assert client.disconnect() == PlinxClient.success
        thread.join(20)
        assert outcome == [PlinxClient.failed]
        assert client.get_status() == PlinxClient.disconnected
        assert client.get_error_message().startswith("[failed] Connect stopped: ")
        stats, result = PlinxClient.get_server_stats(sim.address, 2000)
        assert result == PlinxClient.success and stats["client_statistics"] == []
    finally:
        sim.stop()


def signal_layouts(rng):
    """The same kind of signal in the layouts numpy hands out: contiguous, strided,
    reversed and misaligned. Yields (array passed, the samples it holds)."""
    plain = synthetic_signal(rng, 3000)
    yield plain, plain.copy()
    wide = synthetic_signal(rng, 5000)
    yield wide[::2], wide[::2].copy()
    backwards = synthetic_signal(rng, 1800)
    yield backwards[::-1], backwards[::-1].copy()
    samples = synthetic_signal(rng, 2200)
    raw = np.zeros(samples.nbytes + 1, dtype=np.uint8)
    raw[1:] = samples.view(np.uint8)
    yield np.frombuffer(raw.data, dtype=np.int16, offset=1), samples


def expected_datasets(called):
    """Dataset name -> (expected values, dtype) as the client must hand them out."""
    rows = called["num_trace_rows"]
    out = {}
    if called["moves"]:
        out["movement"] = (called["moves"], np.uint8)
    if called["trace"]:
        out["flipflop_trace"] = (np.reshape(called["trace"], (rows, 8)), np.uint8)
    if called["state_data"]:
        out["state_data"] = (np.reshape(called["state_data"], (rows, called["state_size"])),
                             np.float32)
    if called["rle_bases"]:
        out["rle_base"] = (called["rle_bases"], np.uint8)
        out["rle_shape"] = (called["rle_shape"], np.float32)
        out["rle_scale"] = (called["rle_scale"], np.float32)
        out["rle_weight"] = (called["rle_weight"], np.float32)
        out["rle_index"] = (called["rle_index"], np.uint32)
        out["rle_runlength"] = (called["rle_runlength"], np.uint32)
    if called["base_mod_probs"]:
        shape = (called["sequence_length"], len(called["base_mod_alphabet"]))
        out["base_mod_probs"] = (np.reshape(called["base_mod_probs"], shape), np.uint8)
    return out


ALIGN_INT_FIELDS = ["genome_start", "genome_end", "strand_start", "strand_end", "num_events",
                    "num_insertions", "num_deletions", "num_aligned", "num_correct", "bed_hits"]
ALIGN_FLOAT_FIELDS = ["coverage", "identity", "accuracy"]


def check_alignments(datasets, metadata, hits):
    records = datasets["align_results"]
    assert records.dtype.itemsize == 312
    assert records.dtype.names == ("genome", "direction", "genome_start", "genome_end",
                                   "strand_start", "strand_end", "num_events", "num_insertions",
                                   "num_deletions", "num_aligned", "num_correct", "coverage",
                                   "identity", "accuracy", "score", "bed_hits")
    assert [records.dtype.fields[n][1] for n in ("genome", "direction", "genome_start",
                                                  "coverage", "score", "bed_hits")] == [
        0, 254, 256, 292, 304, 308]
    assert records.shape == (len(hits),)
    for record, hit in zip(records, hits):
        assert record["genome"] == hit["genome"].encode()
        assert record["direction"] == hit["direction"].encode()
        assert record["score"] == hit["strand_score"]
        for name in ALIGN_INT_FIELDS:
            assert record[name] == hit[name], name
        for name in ALIGN_FLOAT_FIELDS:
            assert record[name] == np.float32(hit[name]), name
    first = hits[0]
    assert metadata["alignment_genome"] == first["genome"]
    assert metadata["alignment_direction"] == first["direction"]
    assert metadata["alignment_score"] == first["strand_score"]
    for name in ALIGN_INT_FIELDS:
        assert metadata["alignment_" + name] == first[name], name
    for name in ALIGN_FLOAT_FIELDS:
        assert metadata["alignment_" + name] == first[name], name


READ_CASES = [
    # name, configuration, parameters, oracle options
    ("fast", CONFIG, {}, ["--disable-events"]),
    ("moves_and_trace", CONFIG, {"move_and_trace_enabled": True}, []),
    ("modbases_and_states", "dna_r9.4.1_450bps_modbases_hac",
     {"move_and_trace_enabled": True, "state_data_enabled": True}, ["--state-data"]),
    ("runlength", "dna_r10.3_450bps_rle", {"move_and_trace_enabled": True}, []),
    ("barcodes_and_alignment", CONFIG,
     {"barcode_kits": ["SQK-RBK004"], "alignment_index_file": INDEX, "bed_file": BED},
     ["--disable-events", "--use-kits", "SQK-RBK004", "--index", INDEX, "--bed", BED]),
]


@pytest.mark.parametrize("key", ["block_size", "max_reads_queued"])
@pytest.mark.parametrize("value,code", [(0, PlinxClient.failed), (1, PlinxClient.success)])
def test_a_connected_client_takes_reads_whatever_size_was_asked(server, key, value, code):
    """A block of 0 strides or a queue of 0 reads would leave a connected client that takes no
    read: 0 is refused and the setting stays as it was, so the client still passes reads."""
    client = PlinxClient(server.address, CONFIG)
    try:
        assert client.set_params({key: value}) == code
        assert client.connect() == PlinxClient.success, client.get_error_message()
        read = make_read(1, synthetic_signal(np.random.default_rng(1), 2000))
        assert client.pass_read(read, 1000) == PlinxClient.read_accepted
        assert client.finish(FINISH_BOUND_S) == PlinxClient.success
        completed = client.get_completed_reads()
        assert [r["read_tag"] for r in completed] == [1]
        assert completed[0]["datasets"]["sequence"]
        assert client.get_error_message() == ""
    finally:
        client.disconnect()


@pytest.mark.parametrize("name,config,params,oracle_options", READ_CASES,
                         ids=[c[0] for c in READ_CASES])
def test_reads_match_oracle(connect, tmp_path, name, config, params, oracle_options):
    client = connect(config, params)
    rng = np.random.default_rng(len(name))
    sent = {}
    for tag, (array, samples) in enumerate(signal_layouts(rng), start=100):
        read = make_read(tag, array, daq_offset=3.5, daq_scaling=0.25)
        assert client.pass_read(read, 1000) == PlinxClient.read_accepted
        sent[tag] = samples
    assert client.finish(FINISH_BOUND_S) == PlinxClient.success
    completed = client.get_completed_reads()
    assert sorted(r["read_tag"] for r in completed) == sorted(sent)

    for read in completed:
        tag = read["read_tag"]
        samples = sent[tag]
        called = oracle(samples, tmp_path, "--use-config", config, *oracle_options,
                        read_tag=tag, read_id=f"read-{tag}", daq_offset=3.5, daq_scaling=0.25)
        assert list(read) == ["read_tag", "priority", "metadata", "datasets"]
        assert read["priority"] == PlinxClient.medium_priority
        metadata, datasets = read["metadata"], read["datasets"]
        assert list(metadata) == sorted(metadata, key=str.encode)
        assert metadata["read_id"] == f"read-{tag}"
        assert metadata["daq_offset"] == 3.5 and metadata["daq_scaling"] == 0.25
        assert metadata["duration"] == len(samples)
        for key, value in called["metadata"].items():
            assert metadata[key] == value, key

        assert datasets["sequence"] == called["sequence"]
        assert datasets["qstring"] == called["qstring"]
        # The engine keeps the raw signal in the read: it must be the samples, in index
        # order, whatever the layout of the array that was passed.
        assert datasets["raw_data"].dtype == np.int16
        np.testing.assert_array_equal(datasets["raw_data"], samples)
        arrays = expected_datasets(called)
        assert set(datasets) - {"raw_data", "sequence", "qstring", "align_results"} == set(arrays)
        for key, (values, dtype) in arrays.items():
            assert datasets[key].dtype == dtype, key
            np.testing.assert_array_equal(datasets[key], values, err_msg=key)
        if called["alignments"]:
            check_alignments(datasets, metadata, called["alignments"])
        else:
            assert "align_results" not in datasets


def test_short_read_comes_back_uncalled(connect):
    """Fewer than 20 model strides: accepted, not sent, handed back with its own samples."""
    client = connect()
    wide = np.arange(-50, 49, dtype=np.int16)  # 50 samples every second: 10 strides of 5
    assert client.pass_read(make_read(7, wide[::-2])) == PlinxClient.read_accepted
    assert client.finish(FINISH_BOUND_S) == PlinxClient.success
    (read,) = client.get_completed_reads()
    assert read["read_tag"] == 7
    assert read["metadata"]["duration"] == 50
    assert read["metadata"]["read_id"] == "read-7"
    assert list(read["datasets"]) == ["raw_data"]
    np.testing.assert_array_equal(read["datasets"]["raw_data"], wide[::-2])


def test_reads_held_at_a_stop_come_back_uncalled_once():
    """The server never returns a read: finish gives up, and every read passed comes back
    uncalled, with the samples the host passed, exactly once."""
    sim = SimServer("--fault", "GET_FIRST_CALLED_BLOCK@1x0=reply:NONE_PENDING", "--max-reads", "2")
    try:
        client = PlinxClient(sim.address, CONFIG)
        assert client.set_params({"timeout": 2000}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        rng = np.random.default_rng(11)
        signals = {tag: synthetic_signal(rng, 1500 + tag) for tag in range(1, 6)}
        for tag, signal in signals.items():
            assert client.pass_read(make_read(tag, signal), 1000) == PlinxClient.read_accepted
        assert client.finish(1) == PlinxClient.not_ready
        completed = client.get_completed_reads()
        assert sorted(r["read_tag"] for r in completed) == list(signals)
        for read in completed:
            assert "sequence" not in read["datasets"]
            np.testing.assert_array_equal(read["datasets"]["raw_data"], signals[read["read_tag"]])
        assert client.get_completed_reads() == []
        client.disconnect()
    finally:
        sim.stop()


def test_destroying_a_client_lets_other_threads_run():
    """The client is destroyed while its worker waits for the server (the read's block, then
    the answer to DISCONNECT); the interpreter lock is released meanwhile, so another Python
    thread runs before the destruction is over."""
    sim = SimServer("--fault", "PASS_FIRST_RAW_BLOCK@1x0=drop", "--fault", "DISCONNECT@1x0=delay:2000")
    try:
        client = PlinxClient(sim.address, CONFIG)
        assert client.set_params({"timeout": 2000}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        assert client.pass_read(make_read(1, synthetic_signal(np.random.default_rng(1), 2000))) \
            == PlinxClient.read_accepted
        go = threading.Event()
        woke = []

        def other():
            go.wait()
            woke.append(time.monotonic())

        thread = threading.Thread(target=other)
        thread.start()
        start = time.monotonic()
        go.set()
        del client
        ended = time.monotonic()
        thread.join(FINISH_BOUND_S)
        assert ended - start < 5, "destruction waited for the server"
        assert woke and woke[0] < ended
    finally:
        sim.stop()


def test_non_utf8_text_does_not_drop_the_batch(tmp_path):
    """A read whose text is not UTF-8 (here a barcode kit name) still comes back, with U+FFFD
    in place of the bad bytes, and the other reads of the batch with it."""
    kit = b"\xffKIT"
    sim = SimServer(b"--barcode-kits", kit)
    try:
        client = PlinxClient(sim.address, CONFIG)
        assert client.set_params({"barcode_kits": [kit]}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        rng = np.random.default_rng(3)
        for tag in range(3):
            read = make_read(tag, synthetic_signal(rng, 1500))
            assert client.pass_read(read, 1000) == PlinxClient.read_accepted
        assert client.finish(FINISH_BOUND_S) == PlinxClient.success
        completed = client.get_completed_reads()
        assert sorted(r["read_tag"] for r in completed) == [0, 1, 2]
        for read in completed:
            assert read["metadata"]["barcode_kit"] == "\ufffdKIT"
            assert read["datasets"]["sequence"]
        client.disconnect()
        # The kit query has no batch to protect: its text is decoded strictly.
        with pytest.raises(UnicodeDecodeError):
            PlinxClient.get_barcode_kits(sim.address, 1000)
    finally:
        sim.stop()


# The kits the simulated server offers by default.
BARCODE_KITS = [
    {"kit_name": "SQK-RBK004", "first_index": 1, "last_index": 12, "first_inner_index": 0,
     "last_inner_index": 0, "is_both_ends": False, "is_dual": False},
    {"kit_name": "EXP-NBD104", "first_index": 1, "last_index": 24, "first_inner_index": 0,
     "last_inner_index": 0, "is_both_ends": True, "is_dual": False},
    {"kit_name": "EXP-DUAL00", "first_index": 1, "last_index": 96, "first_inner_index": 1,
     "last_inner_index": 12, "is_both_ends": True, "is_dual": True},
]
LAMP_KITS = [
    {"kit_name": "SQK-LAMP001", "first_index": 1, "last_index": 96,
     "targets": ["ENV", "ORF1ab", "N"]},
    # A kit without targets.
    {"kit_name": "SQK-LAMP002", "first_index": 1, "last_index": 8, "targets": []},
]


def test_barcode_kits(server):
    kits, result = PlinxClient.get_barcode_kits(server.address, 1000)
    assert result == PlinxClient.success
    assert kits == BARCODE_KITS
    for kit in kits:
        assert list(kit) == list(BARCODE_KITS[0])
        assert [type(value) for value in kit.values()] == [str, int, int, int, int, bool, bool]


def test_lamp_kits(server):
    kits, result = PlinxClient.get_lamp_kits(server.address, 1000)
    assert result == PlinxClient.success
    assert kits == LAMP_KITS
    for kit in kits:
        assert list(kit) == list(LAMP_KITS[0])
        assert [type(value) for value in kit.values()] == [str, int, int, list]


def test_empty_kit_lists(tmp_path):
    sim = SimServer("--barcode-kits", "", "--lamp-kits", "")
    try:
        assert PlinxClient.get_barcode_kits(sim.address, 1000) == ([], PlinxClient.success)
        assert PlinxClient.get_lamp_kits(sim.address, 1000) == ([], PlinxClient.success)
    finally:
        sim.stop()


def test_server_stats_count_a_connected_client(connect, server):
    client = connect()
    rng = np.random.default_rng(5)
    for tag in range(2):
        assert client.pass_read(make_read(tag, synthetic_signal(rng, 1000)), 1000) == \
            PlinxClient.read_accepted
    assert client.finish(FINISH_BOUND_S) == PlinxClient.success
    stats, result = PlinxClient.get_server_stats(server.address, 1000)
    assert result == PlinxClient.success
    assert list(stats) == ["lifetime_reads_in", "lifetime_reads_out", "period_reads_in",
                           "period_reads_out", "client_statistics"]
    assert all(type(stats[k]) is int and stats[k] >= 0 for k in list(stats)[:4])
    assert stats["lifetime_reads_out"] >= 2
    for entry in stats["client_statistics"]:
        assert list(entry) == ["input_read_count", "output_read_count"]


def server_clients(sim):
    """(reads in, reads out) of each client the server has, in its order; the internal state
    leaves the statistics period running, where a statistics query would end it."""
    state, result = PlinxClient.get_server_internal_state(sim.address, 1000)
    assert result == PlinxClient.success
    return [(c["reads_in"], c["reads_out"]) for c in json.loads(state)["Clients"]]


def wait_for_server_clients(sim, expected):
    deadline = time.monotonic() + FINISH_BOUND_S
    seen = server_clients(sim)
    while seen != expected:
        assert time.monotonic() < deadline, f"the server counts {seen}, not {expected}"
        time.sleep(0.005)
        seen = server_clients(sim)


def stats(lifetime, period, clients):
    return ({"lifetime_reads_in": lifetime[0], "lifetime_reads_out": lifetime[1],
             "period_reads_in": period[0], "period_reads_out": period[1],
             "client_statistics": [{"input_read_count": i, "output_read_count": o}
                                   for i, o in clients]},
            PlinxClient.success)


def test_server_stats_are_the_servers_counts():
    """The server returns the first two reads and holds every later one, so reads in and out,
    lifetime and period, and the two clients all count differently. A statistics query ends
    the server's period."""
    sim = SimServer("--fault", "GET_FIRST_CALLED_BLOCK@3x0=reply:NONE_PENDING")
    clients = []
    try:
        assert PlinxClient.get_server_stats(sim.address, 1000) == stats((0, 0), (0, 0), [])
        samples = synthetic_signal(np.random.default_rng(8), 1000)
        for count in (5, 1):
            client = PlinxClient(sim.address, CONFIG)
            clients.append(client)
            assert client.connect() == PlinxClient.success, client.get_error_message()
            for tag in range(count):
                assert client.pass_read(make_read(tag, samples), 1000) == \
                    PlinxClient.read_accepted
            if count == 5:
                wait_for_server_clients(sim, [(5, 2)])
                assert PlinxClient.get_server_stats(sim.address, 1000) == \
                    stats((5, 2), (5, 2), [(5, 2)])
        wait_for_server_clients(sim, [(5, 2), (1, 0)])
        assert PlinxClient.get_server_stats(sim.address, 1000) == \
            stats((6, 2), (1, 0), [(5, 2), (1, 0)])
        for client in clients:
            assert client.disconnect() == PlinxClient.success
        assert PlinxClient.get_server_stats(sim.address, 1000) == stats((6, 2), (0, 0), [])
    finally:
        for client in clients:
            client.disconnect()
        sim.stop()


def test_server_state_and_information(server):
    state, result = PlinxClient.get_server_internal_state(server.address, 1000)
    assert result == PlinxClient.success and isinstance(state, str)
    parsed = json.loads(state)
    info, result = PlinxClient.get_server_information(server.address, 1000)
    assert result == PlinxClient.success
    # The "ServerInformation" member of the state, written compactly.
    assert json.loads(info) == parsed["ServerInformation"]
    assert ": " not in info and ", " not in info


def test_texts_that_are_not_utf8_come_back_with_replacement_characters():
    """Status, error and state texts carry bytes from the server and the host as they are;
    they are decoded as completed reads are, never raising UnicodeDecodeError."""
    sim = SimServer("--fault", b"LOAD_CONFIG=reply:BAD_REQUEST:0:bad \xff\xfe text")
    try:
        earlier = PlinxClient(sim.address, CONFIG)
        client = PlinxClient(sim.address, CONFIG)
        assert client.connect() == PlinxClient.bad_request
        message = client.get_error_message()
        assert message.startswith("[bad_request] ")
        assert message.endswith("bad \ufffd\ufffd text")
        assert repr(client) == f"PlinxClient(status=error, {message})"
        assert client.disconnect() == PlinxClient.success

        # The state report names the registered client, the most recently made: one whose
        # address was given as bytes that are not UTF-8 shows in every client's report.
        registered = PlinxClient(b"127.0.0.1:1\xff", CONFIG)
        for any_client in (earlier, client, registered):
            report = json.loads(any_client.get_internal_state())
            assert report["PlinxClient"]["m_address"] == "127.0.0.1:1\ufffd"
    finally:
        sim.stop()


def test_read_tag_in_flight_raises_the_value_error_its_help_names():
    # Called blocks are held back, so the first read is surely still at the server.
    sim = SimServer("--fault", "GET_FIRST_CALLED_BLOCK@1x0=delay:300")
    client = PlinxClient(sim.address, CONFIG)
    try:
        assert client.set_params({"reconnect_timeout": 1}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        signal = synthetic_signal(np.random.default_rng(7), 1500)
        assert client.pass_read(make_read(9, signal), 1000) == PlinxClient.read_accepted
        with pytest.raises(ValueError, match="9"):
            client.pass_read(make_read(9, signal), 1000)
        assert "ValueError" in PlinxClient.pass_read.__doc__
        assert "read_tag" in PlinxClient.pass_read.__doc__.split("ValueError", 1)[1]
        assert client.finish(FINISH_BOUND_S) == PlinxClient.success
        assert [r["read_tag"] for r in client.get_completed_reads()] == [9]
    finally:
        client.disconnect()
        sim.stop()


@pytest.mark.parametrize("transport", ["tcp", "ipc"])
def test_endpoint_that_names_its_transport_is_used_as_is(transport, tmp_path):
    bind = "tcp://127.0.0.1:*" if transport == "tcp" else f"ipc://{tmp_path}/sim.sock"
    sim = SimServer(endpoint=bind)
    client = PlinxClient(sim.endpoint, CONFIG)
    try:
        kits, result = PlinxClient.get_lamp_kits(sim.endpoint, 1000)
        assert result == PlinxClient.success and len(kits) == 2
        assert client.set_params({"reconnect_timeout": 1}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        assert client.get_status() == PlinxClient.connected
    finally:
        client.disconnect()
        sim.stop()


def test_index_path_beginning_with_two_slashes_is_sent_unchanged(connect):
    # Not a relative path: it is neither resolved nor checked on this machine.
    client = connect(params={"alignment_index_file": "//ref.mmi"})
    assert json.loads(client.get_internal_state())["PlinxClient"]["m_align_index_file"] == \
        "//ref.mmi"
    # The header of the index the server loaded, which names the path it was given.
    assert client.get_alignment_sam_header() == (
        "@HD\tVN:1.6\tSO:unknown\n"
        "@SQ\tSN:chr1\tLN:248956422\n"
        "@SQ\tSN:chr2\tLN:242193529\n"
        "@SQ\tSN:chr3\tLN:198295559\n"
        "@PG\tID:plinx_sim_server\tPN:plinx_sim_server\tCL://ref.mmi\n", PlinxClient.success)


# A child interpreter runs connect and the five queries on one address, each timed; before
# each query it marks standard error, so that the library's record for that query can be
# found. The queries hand no text to the caller: the log on standard error is where a user
# learns which address was refused.
ADDRESS_CHILD = textwrap.dedent(
    """
    import json, sys, time
    from quorl import PlinxClient
    address, config = sys.argv[1], sys.argv[2]
    out = {}
    client = PlinxClient(address, config)
    # Long enough that an address tried instead of refused shows as a wait.
    client.set_params({"timeout": 10000, "reconnect_timeout": 60})
    start = time.monotonic()
    result = client.connect()
    out["connect"] = [result.name, time.monotonic() - start, client.get_error_message()]
    client.disconnect()
    for query in QUERIES:
        sys.stderr.write("\\n=== " + query + "\\n")
        sys.stderr.flush()
        start = time.monotonic()
        _, result = getattr(PlinxClient, query)(address, 10000)
        out[query] = [result.name, time.monotonic() - start]
    sys.stderr.write("\\n=== end\\n")
    print(json.dumps(out))
    """
)
QUERIES = ["get_barcode_kits", "get_lamp_kits", "get_server_stats", "get_server_information",
           "get_server_internal_state"]
REFUSAL_BOUND_S = 10


@pytest.mark.parametrize("address", [
    "127.0.0.1",  # the port forgotten: a bare port by the form rules
    "127.0.0.1:99999",  # ZeroMQ would take it as port 34463
    "127.0.0.1:0",
    "127.0.0.1:abc",
    "127.0.0.1:",
    "localhost",
    "",
    ":5555",
    "tcp://127.0.0.1",
    "ipc://",
])
def test_address_that_cannot_work_is_refused_at_once_by_name(address):
    child = f"QUERIES = {QUERIES!r}\n" + ADDRESS_CHILD
    done = subprocess.run([sys.executable, "-c", child, address, CONFIG],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    quoted = f"'{address}'"

    result, elapsed, message = out["connect"]
    assert result == "failed", message
    assert elapsed < REFUSAL_BOUND_S
    assert message.startswith("[failed] ") and quoted in message, message

    sections = dict(part.split("\n", 1) for part in done.stderr.split("\n=== ")[1:])
    for query in QUERIES:
        result, elapsed = out[query]
        assert (result, query) == ("failed", query)
        assert elapsed < REFUSAL_BOUND_S, query
        assert quoted in sections[query], (query, done.stderr)


@pytest.mark.parametrize("form", ["{port}", "localhost:{port}", "127.0.0.1:{port}",
                                  "tcp://127.0.0.1:{port}"])
def test_address_forms_that_work_reach_the_server(form, server):
    address = form.format(port=server.address.rsplit(":", 1)[1])
    state, result = PlinxClient.get_server_internal_state(address, 2000)
    assert result == PlinxClient.success and state
    client = PlinxClient(address, CONFIG)
    try:
        assert client.set_params({"timeout": 2000, "reconnect_timeout": 5}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
    finally:
        client.disconnect()
