"""set_params: which values each key takes, where each setting shows (in what the server
receives at connect, in the state report, or in how the client behaves), and that a refused
dictionary changes nothing."""

import json
import threading
import time

import numpy as np
import pytest

from conftest import CONFIG, SimServer, make_read
from quorl import PlinxClient

TEXT_KEYS = ["lamp_kit", "name", "alignment_index_file", "bed_file", "alignment_type"]
FLAG_KEYS = ["barcode_trimming_enabled", "require_barcodes_both_ends", "detect_mid_strand_barcodes",
             "detect_mid_strand_adapter", "move_and_trace_enabled", "state_data_enabled"]
SCORE_KEYS = ["min_score_front_barcodes", "min_score_rear_barcodes", "min_score_mask",
              "min_score_mid_barcodes", "min_score_lamp_barcodes", "min_score_lamp_mask",
              "min_score_lamp_target"]
INT_KEYS = ["timeout", "server_file_load_timeout", "block_size", "max_reads_queued",
            "default_pass_read_timeout_ms", "reconnect_timeout"]
ALL_KEYS = TEXT_KEYS + FLAG_KEYS + SCORE_KEYS + INT_KEYS + ["barcode_kits", "priority"]


class StrSub(str):
    pass


class FloatSub(float):
    pass


class DictSub(dict):
    pass


DEFAULTS = {
    "status": "disconnected",
    "priority": 1,
    "m_timeout": 2000,
    "m_server_file_load_timeout": 30,
    "m_block_size": 50000,
    "m_max_reads_queued": 20,
    "m_barcode_kits": "",
    "m_align_index_file": "",
    "m_bed_file": "",
    "m_disable_events": True,
    "m_enable_state_data": False,
}


@pytest.fixture
def client():
    # The diagnostics report the most recently constructed client: this one.
    return PlinxClient("127.0.0.1:1", "cfg")


def settings(client):
    report = json.loads(client.get_internal_state())["PlinxClient"]
    return {k: report[k] for k in DEFAULTS}


def changed(client):
    now = settings(client)
    return {k: v for k, v in now.items() if DEFAULTS[k] != v}


def test_defaults(client):
    assert settings(client) == DEFAULTS


@pytest.mark.parametrize("key", ALL_KEYS)
def test_none_is_refused_for_every_key(client, key):
    assert client.set_params({"timeout": 5000, key: None}) == PlinxClient.failed
    assert changed(client) == {}


@pytest.mark.parametrize(
    "params,expected",
    [
        ({}, {}),
        ({"timeout": 5000}, {"m_timeout": 5000}),
        ({b"timeout": 5000}, {"m_timeout": 5000}),
        ({"timeout": 0}, {"m_timeout": 0}),
        ({"timeout": 2**31 - 1}, {"m_timeout": 2**31 - 1}),
        ({"server_file_load_timeout": 3}, {"m_server_file_load_timeout": 3}),
        ({"block_size": True}, {"m_block_size": 1}),
        ({"max_reads_queued": 3}, {"m_max_reads_queued": 3}),
        ({"block_size": 1}, {"m_block_size": 1}),
        ({"max_reads_queued": 1}, {"m_max_reads_queued": 1}),
        ({"move_and_trace_enabled": True}, {"m_disable_events": False}),
        ({"state_data_enabled": True}, {"m_enable_state_data": True}),
        ({"min_score_front_barcodes": 60.0}, {}),
        ({"min_score_mask": FloatSub(1.5)}, {}),
        ({"min_score_lamp_target": 3.4028234663852886e38}, {}),  # the float maximum itself
        ({"barcode_kits": ["KIT-A", b"KIT-B"]}, {"m_barcode_kits": "KIT-A,KIT-B"}),
        ({"barcode_kits": []}, {}),
        ({"priority": PlinxClient.low_priority}, {"priority": 2}),
        ({"priority": PlinxClient.high_priority}, {"priority": 0}),
        ({"bed_file": StrSub("/x.bed")}, {"m_bed_file": "/x.bed"}),
        ({"alignment_type": "full"}, {}),
        ({"alignment_index_file": "/ref.mmi"}, {"m_align_index_file": "/ref.mmi"}),
        ({"alignment_type": "full", "alignment_index_file": b"/ref.mmi"},
         {"m_align_index_file": "/ref.mmi"}),
        ({"timeout": 5000, "block_size": 9, "barcode_kits": ["K"]},
         {"m_timeout": 5000, "m_block_size": 9, "m_barcode_kits": "K"}),
    ],
)
def test_accepted(client, params, expected):
    assert client.set_params(params) == PlinxClient.success
    assert changed(client) == expected


def test_accepts_dict_subclass_by_keyword(client):
    assert client.set_params(params=DictSub(timeout=10)) == PlinxClient.success
    assert changed(client) == {"m_timeout": 10}


@pytest.mark.parametrize(
    "params",
    [
        {"timeout": 5000, "bogus": 1},
        {"bogus": 1, "timeout": 5000},
        {"timeout": 5000, "Timeout": 1},
        {"timeout": 5000, "min_score_front_barcodes": 60},
        {"timeout": 5000, "barcode_trimming_enabled": 1},
        {"timeout": 5000, "max_reads_queued": -1},
        {"timeout": 5000, "reconnect_timeout": -2**31},
        {"timeout": 5000, "block_size": 1.0},
        # A block of 0 strides or a queue of 0 reads: connected, yet no read could pass.
        {"timeout": 5000, "block_size": 0},
        {"timeout": 5000, "max_reads_queued": 0},
        {"max_reads_queued": 0, "timeout": 5000},
        {"timeout": 5000, "block_size": False},
        {"timeout": 5000, "name": 5},
        {"timeout": 5000, "barcode_kits": ("A", "B")},
        {"timeout": 5000, "barcode_kits": ["A", 1]},
        {"timeout": 5000, "barcode_kits": "A,B"},
        {"timeout": 5000, "priority": 0},
        {"timeout": 5000, "priority": PlinxClient.success},
        {"timeout": 5000, "alignment_index_file": "/ref.mmi", "alignment_type": 3},
        # A score the connection string cannot carry, or one beyond the float range, which
        # could only reach the server changed.
        {"timeout": 5000, "min_score_front_barcodes": float("nan")},
        {"timeout": 5000, "min_score_rear_barcodes": float("inf")},
        {"timeout": 5000, "min_score_mask": float("-inf")},
        {"timeout": 5000, "min_score_lamp_target": 1e300},
        {"min_score_mid_barcodes": -1e300, "timeout": 5000},
        {"timeout": 5000, "min_score_lamp_barcodes": 3.4028236e38},
        {"timeout": 5000, "min_score_lamp_mask": FloatSub("nan")},
    ],
)
def test_refused_changes_nothing(client, params):
    assert client.set_params(params) == PlinxClient.failed
    assert changed(client) == {}


NOT_UTF8 = "(a str that cannot be encoded as UTF-8)"
INT_RANGE = {key: "an int from 1 to 2**31-1" if key in ("block_size", "max_reads_queued")
             else "an int from 0 to 2**31-1" for key in INT_KEYS}


def cast_error(params, *named):
    """A dictionary that raises, with the parts of its message: the item named, what it must
    be, and what was given."""
    return pytest.param(params, named)


# Each raise names the item and what it takes. Every integer key, every text key and every
# kind of key that is not text, since each is converted where it is checked.
@pytest.mark.parametrize(
    "params,named",
    [
        *[cast_error({"timeout": 5000, key: 2**31}, f"'{key}'", INT_RANGE[key], "got 2147483648")
          for key in INT_KEYS],
        cast_error({"timeout": 2**40}, "'timeout'", INT_RANGE["timeout"], "got 1099511627776"),
        cast_error({"timeout": 5000, "default_pass_read_timeout_ms": -2**31 - 1},
                   "'default_pass_read_timeout_ms'", INT_RANGE["timeout"], "got -2147483649"),
        cast_error({"timeout": 5000, "block_size": 2**64}, "'block_size'",
                   INT_RANGE["block_size"], f"got {2**64}"),
        # An int the interpreter will not write out is still named, by its kind.
        cast_error({"timeout": 10**5000}, "'timeout'", INT_RANGE["timeout"],
                   "got an int too long to show"),
        cast_error({"timeout": 5000, 7: 1}, "each key", "str or bytes", "got 7"),
        cast_error({1: 2}, "each key", "str or bytes", "got 1"),
        cast_error({"timeout": 5000, (1, 2): 1}, "each key", "str or bytes", "got (1, 2)"),
        cast_error({"timeout": 5000, "\ud800": 1}, "each key", "str or bytes",
                   "got '\\ud800' " + NOT_UTF8),
        cast_error({"timeout": 5000, StrSub("\ud800"): 1}, "each key", "str or bytes",
                   "got '\\ud800' " + NOT_UTF8),
        # Texts are converted before anything is applied: a lone surrogate raises while
        # nothing has been set yet.
        *[cast_error({"timeout": 5000, key: "\udcff"}, f"'{key}'", "str or bytes",
                     "got '\\udcff' " + NOT_UTF8) for key in TEXT_KEYS],
        # A long value is cut, between characters, so that the message stays one line.
        cast_error({"name": "x" + "\u00e9" * 100 + "\udcff"}, "'name'", "str or bytes",
                   "got 'x" + "\u00e9" * 37 + "... " + NOT_UTF8),
        cast_error({"timeout": 5000, "barcode_kits": ["ok", "\ud800"]}, "'barcode_kits' item 1",
                   "str or bytes", "got '\\ud800' " + NOT_UTF8),
        cast_error({"timeout": 5000, "alignment_index_file": "/ref.mmi",
                    "alignment_type": "\ud800"},
                   "'alignment_type'", "str or bytes", "got '\\ud800' " + NOT_UTF8),
    ],
)
def test_cast_errors_change_nothing(client, params, named):
    with pytest.raises(RuntimeError) as raised:
        client.set_params(params)
    subject, expected, given = named
    assert str(raised.value) == f"set_params: {subject} must be {expected}, {given}"
    assert changed(client) == {}


def test_params_must_be_a_dict(client):
    refused = r"^set_params: params must be a dict, got \[\('timeout', 1\)\]$"
    with pytest.raises(TypeError, match=refused):
        client.set_params([("timeout", 1)])


# ---- where each setting shows ------------------------------------------------------------

INDEX = "/ref/genome.mmi"
BED = "/ref/genome.bed"
# Bound for waiting on the client; it only matters when something is broken.
EVENT_BOUND_S = 20

# What the server receives from a client that was given no parameters.
SENT_BY_DEFAULT = {
    "config": CONFIG,
    "priority": 1,  # the CONNECT value: high is sent as 2, medium as 1, low as 0
    "timeout_interval": "15000",
    "client_name": "",
    "alignment_type": "auto",
    "kits": "",
    "trim": "",
    "index": "",
}


@pytest.fixture(scope="module")
def effects_server():
    """A server of this module's own: the client a test connects is its only client."""
    sim = SimServer()
    yield sim
    sim.stop()


def received(sim):
    """What the server received from its one client at connect: the fields of the connection
    string (its ">key=value" options under their own keys) and the priority code."""
    state, result = PlinxClient.get_server_internal_state(sim.address, 1000)
    assert result == PlinxClient.success
    (entry,) = json.loads(state)["Clients"]
    config, options, kits, trim, paths = entry["connection_string"].split(":", 4)
    index, has_bed, bed = paths.partition(";")
    fields = {"config": config, "priority": entry["priority"], "kits": kits, "trim": trim,
              "index": index, **({"bed": bed} if has_bed else {})}
    for item in options.split(">")[1:]:
        key, _, value = item.partition("=")
        assert key not in fields, f"{key} sent twice"
        fields[key] = value
    return fields


def sent_differently(fields):
    keys = list(SENT_BY_DEFAULT) + [k for k in fields if k not in SENT_BY_DEFAULT]
    return {k: fields.get(k) for k in keys if fields.get(k) != SENT_BY_DEFAULT.get(k)}


def pass_read_waits_for_room(params):
    """A full queue: pass_read without a wait of its own waits the default time before it
    reports the queue full (with the default of 0 it would report it at once)."""
    stuck = SimServer("--fault", "PASS_FIRST_RAW_BLOCK@1x0=reply:NOT_READY")  # takes no read
    client = PlinxClient(stuck.address, CONFIG)
    try:
        assert client.set_params({**params, "max_reads_queued": 1}) == PlinxClient.success
        assert client.connect() == PlinxClient.success, client.get_error_message()
        samples = np.arange(2000, dtype=np.int16)
        results = [client.pass_read(make_read(tag, samples), 1) for tag in range(3)]
        assert PlinxClient.queue_full in results
        start = time.monotonic()
        assert client.pass_read(make_read(9, samples)) == PlinxClient.queue_full
        waited = time.monotonic() - start
        assert waited >= 0.9 * params["default_pass_read_timeout_ms"] / 1000, waited
    finally:
        client.disconnect()
        stuck.stop()


def connect_gives_up_after_one_attempt(params):
    """With a reconnect window of 0, connect to an address where nothing answers ends after
    the first timed-out attempt (the default window keeps it trying for 300 s)."""
    client = PlinxClient("127.0.0.1:1", CONFIG)
    assert client.set_params(params) == PlinxClient.success
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(client.connect()), daemon=True)
    worker.start()
    worker.join(EVENT_BOUND_S)
    assert outcome == [PlinxClient.timed_out], "connect still trying"
    assert client.disconnect() == PlinxClient.success


class Shows:
    """Where a setting shows: `sent`, the fields the server receives at connect that differ
    from SENT_BY_DEFAULT; `reported`, the state report's fields that differ from DEFAULTS;
    `behaves`, a check of a setting that neither carries."""

    def __init__(self, sent=None, reported=None, behaves=None):
        self.sent = sent or {}
        self.reported = reported or {}
        self.behaves = behaves


# Each key with a value other than its default, and where that shows. Each score has a value
# of its own, so that one reaching another's option shows.
EFFECTS = {
    "lamp_kit": ({"lamp_kit": "SQK-LAMP002"}, Shows(sent={"lamp_kit": "SQK-LAMP002"})),
    "name": ({"name": "effects-client"}, Shows(sent={"client_name": "effects-client"})),
    "alignment_index_file": (
        {"alignment_index_file": INDEX},
        Shows(sent={"index": INDEX}, reported={"m_align_index_file": INDEX})),
    "bed_file": (
        {"alignment_index_file": INDEX, "bed_file": BED},
        Shows(sent={"index": INDEX, "bed": BED},
              reported={"m_align_index_file": INDEX, "m_bed_file": BED})),
    "alignment_type": (
        {"alignment_index_file": INDEX, "alignment_type": "full"},
        Shows(sent={"index": INDEX, "alignment_type": "full"},
              reported={"m_align_index_file": INDEX})),
    "barcode_trimming_enabled": (
        {"barcode_kits": ["SQK-RBK004"], "barcode_trimming_enabled": True},
        Shows(sent={"kits": "SQK-RBK004", "trim": "true"},
              reported={"m_barcode_kits": "SQK-RBK004"})),
    "require_barcodes_both_ends": (
        {"require_barcodes_both_ends": True}, Shows(sent={"require_barcodes_both_ends": "true"})),
    "detect_mid_strand_barcodes": (
        {"detect_mid_strand_barcodes": True}, Shows(sent={"detect_mid_strand_barcodes": "true"})),
    "detect_mid_strand_adapter": (
        {"detect_mid_strand_adapter": True}, Shows(sent={"detect_mid_strand_adapter": "true"})),
    "move_and_trace_enabled": (
        {"move_and_trace_enabled": True}, Shows(reported={"m_disable_events": False})),
    "state_data_enabled": (
        {"state_data_enabled": True}, Shows(reported={"m_enable_state_data": True})),
    "min_score_front_barcodes": (
        {"min_score_front_barcodes": 61.5},
        Shows(sent={"min_score": "61.5", "min_score_rear_override": "61.5"})),
    "min_score_rear_barcodes": (
        {"min_score_rear_barcodes": 62.5}, Shows(sent={"min_score_rear_override": "62.5"})),
    "min_score_mask": ({"min_score_mask": 63.5}, Shows(sent={"min_score_mask": "63.5"})),
    "min_score_mid_barcodes": (
        {"min_score_mid_barcodes": 64.5}, Shows(sent={"min_score_mid_barcodes": "64.5"})),
    "min_score_lamp_barcodes": (
        {"min_score_lamp_barcodes": 65.5}, Shows(sent={"min_score_lamp": "65.5"})),
    "min_score_lamp_mask": (
        {"min_score_lamp_mask": 66.5}, Shows(sent={"min_score_lamp_mask": "66.5"})),
    "min_score_lamp_target": (
        {"min_score_lamp_target": 67.25}, Shows(sent={"min_score_lamp_target": "67.25"})),
    "timeout": ({"timeout": 5000}, Shows(reported={"m_timeout": 5000})),
    "server_file_load_timeout": (
        {"server_file_load_timeout": 3}, Shows(reported={"m_server_file_load_timeout": 3})),
    "block_size": ({"block_size": 9000}, Shows(reported={"m_block_size": 9000})),
    "max_reads_queued": ({"max_reads_queued": 3}, Shows(reported={"m_max_reads_queued": 3})),
    "default_pass_read_timeout_ms": (
        {"default_pass_read_timeout_ms": 400}, Shows(behaves=pass_read_waits_for_room)),
    "reconnect_timeout": (
        {"reconnect_timeout": 0, "timeout": 50},
        Shows(reported={"m_timeout": 50}, behaves=connect_gives_up_after_one_attempt)),
    "barcode_kits": (
        {"barcode_kits": ["SQK-RBK004", b"EXP-NBD104"]},
        Shows(sent={"kits": "SQK-RBK004,EXP-NBD104", "trim": "false"},
              reported={"m_barcode_kits": "SQK-RBK004,EXP-NBD104"})),
    "priority": (
        {"priority": PlinxClient.low_priority}, Shows(sent={"priority": 0}, reported={"priority": 2})),
}

# The alignment type is read only with the index file, in either order, under the str key.
ALIGNMENT_CASES = [
    pytest.param({"alignment_type": "full"}, Shows(), id="type_alone_changes_nothing"),
    pytest.param({"alignment_type": "full", "alignment_index_file": INDEX},
                 Shows(sent={"index": INDEX, "alignment_type": "full"},
                       reported={"m_align_index_file": INDEX}), id="type_before_index"),
    pytest.param({"alignment_index_file": INDEX, "alignment_type": ""},
                 Shows(sent={"index": INDEX, "alignment_type": ""},
                       reported={"m_align_index_file": INDEX}), id="empty_type_as_given"),
    pytest.param({"alignment_index_file": INDEX, "alignment_type": b"full"},
                 Shows(sent={"index": INDEX, "alignment_type": "full"},
                       reported={"m_align_index_file": INDEX}), id="type_as_bytes"),
    pytest.param({"alignment_index_file": INDEX, b"alignment_type": "full"},
                 Shows(sent={"index": INDEX}, reported={"m_align_index_file": INDEX}),
                 id="type_under_bytes_key_is_auto"),
]


def test_a_client_without_parameters_sends_the_defaults(effects_server):
    client = PlinxClient(effects_server.address, CONFIG)
    assert client.connect() == PlinxClient.success, client.get_error_message()
    try:
        assert received(effects_server) == SENT_BY_DEFAULT
    finally:
        client.disconnect()


@pytest.mark.parametrize(
    "params,shows",
    [pytest.param(*EFFECTS[key], id=key) for key in ALL_KEYS] + ALIGNMENT_CASES)
def test_each_setting_shows_where_a_user_sees_it(effects_server, params, shows):
    client = PlinxClient(effects_server.address, CONFIG)
    assert client.set_params(params) == PlinxClient.success
    assert changed(client) == shows.reported
    if shows.behaves:
        shows.behaves(params)
        return
    assert client.connect() == PlinxClient.success, client.get_error_message()
    try:
        assert sent_differently(received(effects_server)) == shows.sent
    finally:
        client.disconnect()
