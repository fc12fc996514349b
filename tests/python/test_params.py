"""set_params: which values each key takes, and that a refused dictionary changes nothing."""

import json

import pytest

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


GOOD_VALUE = {
    **{k: "/abs/file" for k in TEXT_KEYS},
    **{k: True for k in FLAG_KEYS},
    **{k: 60.0 for k in SCORE_KEYS},
    **{k: 7 for k in INT_KEYS},
    "barcode_kits": ["KIT-1"],
    "priority": PlinxClient.low_priority,
}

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
def test_every_key_accepts_its_kind(client, key):
    assert client.set_params({key: GOOD_VALUE[key]}) == PlinxClient.success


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


@pytest.mark.parametrize(
    "params",
    [
        {"timeout": 5000, "max_reads_queued": 2**31},
        {"timeout": 5000, "default_pass_read_timeout_ms": -2**31 - 1},
        {"timeout": 5000, "block_size": 2**64},
        {"timeout": 5000, 7: 1},
        {"timeout": 5000, "\ud800": 1},
        # Texts are converted before anything is applied: a lone surrogate is a cast error
        # raised while nothing has been set yet.
        {"timeout": 5000, "name": "\ud800"},
        {"timeout": 5000, "barcode_kits": ["ok", "\ud800"]},
        {"timeout": 5000, "alignment_index_file": "/ref.mmi", "alignment_type": "\ud800"},
    ],
)
def test_cast_errors_change_nothing(client, params):
    with pytest.raises(RuntimeError):
        client.set_params(params)
    assert changed(client) == {}


def test_params_must_be_a_dict(client):
    with pytest.raises(TypeError):
        client.set_params([("timeout", 1)])
