"""Read conversion without a server: the self-check functions and the pass-read dictionary.

On a client that never connected, pass_read answers bad_read when the dictionary does not
convert and not_accepting_reads (from the library, which has no engine) when it does.
"""

import numpy as np
import pytest

import quorl
from conftest import make_read
from quorl import PlinxClient

CONVERTS = PlinxClient.not_accepting_reads
REFUSED = PlinxClient.bad_read


def assert_array(actual, expected, dtype):
    assert isinstance(actual, np.ndarray)
    assert actual.dtype == np.dtype(dtype)
    assert actual.shape == np.shape(expected)
    np.testing.assert_array_equal(actual, expected)


def check_fixed_datasets(datasets):
    assert list(datasets) == ["raw_data", "sequence", "state_data"]
    assert_array(datasets["raw_data"], np.arange(1000), np.int16)
    assert datasets["sequence"] == "ACGTCGTGTT"
    assert_array(datasets["state_data"], np.full((100, 40), 128), np.uint8)


def test_metadata_to_dict():
    result = quorl.test_metadata_to_dict()
    assert result == {"channel": 4, "daq_scaling": 2.700000047683716, "duration": 12000450138,
                      "read_id": "Test read-id"}
    assert list(result) == ["channel", "daq_scaling", "duration", "read_id"]
    assert type(result["channel"]) is int and type(result["daq_scaling"]) is float


def test_config_details_to_dict():
    result = quorl.test_config_details_to_dict()
    assert list(result.items()) == [
        ("config_name", "test_config_filename.cfg"), ("label_length", 1), ("model_stride", 1),
        ("model_type", "test_model_type"), ("qscore_offset", 0.0), ("qscore_scale", 1.0),
        ("temp_bias", 0.0), ("temp_weight", 0.0)]
    assert type(result["qscore_scale"]) is float and type(result["label_length"]) is int


def test_datasets_to_dict():
    check_fixed_datasets(quorl.test_datasets_to_dict())


def test_readholder_to_dict():
    result = quorl.test_readholder_to_dict()
    assert list(result) == ["read_tag", "priority", "metadata", "datasets"]
    assert result["read_tag"] == 4294967286
    assert result["priority"] == PlinxClient.medium_priority
    assert list(result["metadata"].items()) == [
        ("channel", 4), ("daq_offset", 1.7999999523162842), ("daq_scaling", 2.700000047683716),
        ("duration", 12000450138), ("read_id", "Test read-id")]
    check_fixed_datasets(result["datasets"])


def test_dict_to_readholder():
    result = quorl.test_dict_to_readholder()
    assert result["read_tag"] == 4294967286
    assert result["priority"] == PlinxClient.medium_priority
    assert result["metadata"] == {"daq_offset": 1.5, "daq_scaling": 2.5, "read_id": "test_read"}
    assert list(result["datasets"]) == ["raw_data"]
    assert_array(result["datasets"]["raw_data"], np.arange(100), np.int16)


def test_str_list_concat():
    assert quorl.test_str_list_concat() == "token1,token2,token3"


def test_self_checks_repeat_equal():
    for name in ["test_metadata_to_dict", "test_config_details_to_dict", "test_str_list_concat"]:
        fn = getattr(quorl, name)
        assert fn() == fn()
    a, b = quorl.test_datasets_to_dict(), quorl.test_datasets_to_dict()
    assert a["raw_data"] is not b["raw_data"]
    np.testing.assert_array_equal(a["state_data"], b["state_data"])


class IntSub(int):
    pass


class BytesSub(bytes):
    pass


class ArraySub(np.ndarray):
    pass


SIGNAL = np.arange(10, dtype=np.int16)


def misaligned_int16(count):
    buffer = np.zeros(2 * count + 1, dtype=np.uint8)
    view = np.frombuffer(buffer.data, dtype=np.int16, count=count, offset=1)
    assert not view.flags.aligned
    return view


def base(**changes):
    read = make_read(5, SIGNAL, read_id="Test read-id")
    read.update(changes)
    return read


def without(key):
    read = base()
    del read[key]
    return read


@pytest.mark.parametrize(
    "read,expected",
    [
        (base(), CONVERTS),
        (base(channel=4), CONVERTS),
        (base(read_tag=True), CONVERTS),
        (base(read_tag=0), CONVERTS),
        (base(read_tag=4294967295), CONVERTS),
        (base(read_tag=IntSub(3)), CONVERTS),
        (base(read_tag=-1), REFUSED),
        (base(read_tag=4294967296), REFUSED),
        # Within the signed 64-bit range the tag is looked at, beyond it the cast raises.
        (base(read_tag=2**63 - 1), REFUSED),
        (base(read_tag=-2**63), REFUSED),
        (base(read_tag=np.int64(5)), REFUSED),
        (base(read_tag=5.0), REFUSED),
        (base(daq_offset=1), REFUSED),
        (base(daq_offset=np.float64(1.0)), CONVERTS),
        (base(daq_offset=np.float32(1.0)), REFUSED),
        # Beyond the float range there is no float near the value: refused, not changed.
        (base(daq_scaling=1e300), REFUSED),
        (base(daq_offset=-1e300), REFUSED),
        (base(daq_scaling=3.4028236e38), REFUSED),
        (base(daq_scaling=3.4028234663852886e38), CONVERTS),
        (base(daq_scaling=1e-300), CONVERTS),
        (base(daq_scaling=float("nan")), CONVERTS),
        (base(daq_offset=float("inf")), CONVERTS),
        (base(raw_data=list(range(10))), REFUSED),
        (base(raw_data=SIGNAL.astype(np.int32)), REFUSED),
        (base(raw_data=SIGNAL.astype(">i2")), REFUSED),
        (base(raw_data=SIGNAL.astype(np.uint16)), REFUSED),
        (base(raw_data=SIGNAL.reshape(2, 5)), REFUSED),
        (base(raw_data=np.int16(5)), REFUSED),
        (base(raw_data=SIGNAL[::2]), CONVERTS),
        (base(raw_data=SIGNAL[::-1]), CONVERTS),
        (base(raw_data=np.zeros(0, dtype=np.int16)), CONVERTS),
        (base(raw_data=misaligned_int16(10)), CONVERTS),
        (base(raw_data=SIGNAL.view(ArraySub)), CONVERTS),
        (base(read_id=""), REFUSED),
        (base(read_id=b"Test read-id"), CONVERTS),
        (base(read_id=BytesSub(b"x")), CONVERTS),
        (base(read_id=7), REFUSED),
        # A read_id that is not UTF-8 could never be handed back as str: a bad read.
        (base(read_id=b"\xff\xfe"), REFUSED),
        (base(read_id="\ud800"), REFUSED),
        (without("read_tag"), REFUSED),
        (without("raw_data"), REFUSED),
        (without("read_id"), REFUSED),
        (without("daq_offset"), REFUSED),
        (without("daq_scaling"), REFUSED),
        ({}, REFUSED),
        ({b"read_tag": 5, b"raw_data": SIGNAL, b"read_id": "r", b"daq_offset": 0.0,
          b"daq_scaling": 1.0}, CONVERTS),
        # A field given twice cannot stand in for a missing one.
        ({**without("daq_scaling"), b"read_tag": 6}, REFUSED),
        # The walk stops at the first unacceptable value, before the int key.
        ({"read_tag": -1, 5: "x"}, REFUSED),
    ],
)
def test_pass_read_dictionary(read, expected):
    client = PlinxClient("127.0.0.1:1", "cfg")
    assert client.pass_read(read) == expected


class StrSub(str):
    pass


TAG_RANGE = "'read_tag' must be an int from 0 to 2**32-1"
KEY_TYPE = "each read dictionary key must be str or bytes"
NOT_UTF8 = "(a str that cannot be encoded as UTF-8)"


# Each raise names the key and what it takes, and shows what was given.
@pytest.mark.parametrize(
    "read,message",
    [
        (base(read_tag=2**63), f"{TAG_RANGE}, got {2**63}"),
        (base(read_tag=-2**63 - 1), f"{TAG_RANGE}, got {-2**63 - 1}"),
        (base(read_tag=2**70), f"{TAG_RANGE}, got {2**70}"),
        ({**base(), 5: "x"}, f"{KEY_TYPE}, got 5"),
        ({1: 2, **base()}, f"{KEY_TYPE}, got 1"),
        ({**base(), None: 1}, f"{KEY_TYPE}, got None"),
        ({**base(), "\ud800": 1}, f"{KEY_TYPE}, got '\\ud800' {NOT_UTF8}"),
        ({**base(), StrSub("\ud800"): 1}, f"{KEY_TYPE}, got '\\ud800' {NOT_UTF8}"),
    ],
    ids=["tag_2**63", "tag_-2**63-1", "tag_2**70", "int_key_last", "int_key_first", "none_key",
         "key_not_utf8", "str_subclass_key_not_utf8"],
)
def test_pass_read_dictionary_cast_errors(read, message):
    client = PlinxClient("127.0.0.1:1", "cfg")
    with pytest.raises(RuntimeError) as raised:
        client.pass_read(read)
    assert str(raised.value) == f"pass_read: {message}"


def test_pass_read_needs_a_dict():
    client = PlinxClient("127.0.0.1:1", "cfg")
    refused = r"^pass_read: read must be a dict, got \[\('read_tag', 1\)\]$"
    with pytest.raises(TypeError, match=refused):
        client.pass_read([("read_tag", 1)])
