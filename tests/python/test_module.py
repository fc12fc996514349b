"""The module's face: nested code enums, argument handling, versions and import checks."""

import os
import pathlib
import re
import shutil
import subprocess
import threading
import time

import pytest

import quorl
from conftest import SimServer
from quorl import PlinxClient

ENUM_MEMBERS = [
    ("status", "disconnected", 0),
    ("status", "preparing_connection", 1),
    ("status", "loading_config", 2),
    ("status", "loading_alignment_index", 3),
    ("status", "loading_bed_file", 4),
    ("status", "connecting", 5),
    ("status", "connected", 6),
    ("status", "error_state", 7),
    ("result", "success", 0),
    ("result", "no_connection", 1),
    ("result", "already_connected", 2),
    ("result", "not_ready", 3),
    ("result", "timed_out", 4),
    ("result", "invalid_response", 5),
    ("result", "basecall_config_unavailable", 6),
    ("result", "barcode_kit_unavailable", 7),
    ("result", "align_index_unavailable", 8),
    ("result", "bed_file_unavailable", 9),
    ("result", "failed", 12),
    ("result", "bad_request", 13),
    ("result", "bad_reply", 14),
    ("pass_read_result", "read_accepted", 0),
    ("pass_read_result", "not_accepting_reads", 1),
    ("pass_read_result", "queue_full", 2),
    ("pass_read_result", "bad_read", 3),
    ("read_priority", "high_priority", 0),
    ("read_priority", "medium_priority", 1),
    ("read_priority", "low_priority", 2),
]


@pytest.mark.parametrize("enum_name,member,value", ENUM_MEMBERS)
def test_enum_member(enum_name, member, value):
    enum_type = getattr(PlinxClient, enum_name)
    item = enum_type.__members__[member]
    assert int(item) == value
    assert item.name == member
    # Exported into the class, not the module; a member is never equal to a plain int.
    assert getattr(PlinxClient, member) is item
    assert not hasattr(quorl, member)
    assert item != value
    assert item == enum_type(value)
    assert hash(item) == hash(enum_type(value))


@pytest.mark.parametrize("enum_name", ["status", "result", "pass_read_result", "read_priority"])
def test_enum_types_are_nested_and_complete(enum_name):
    enum_type = getattr(PlinxClient, enum_name)
    assert not hasattr(quorl, enum_name)
    expected = [(m, v) for e, m, v in ENUM_MEMBERS if e == enum_name]
    assert [(k, int(v)) for k, v in enum_type.__members__.items()] == expected


def test_enum_types_differ_and_do_not_order():
    assert PlinxClient.success != PlinxClient.read_accepted  # both 0, different types
    with pytest.raises(TypeError):
        PlinxClient.success < PlinxClient.failed  # noqa: B015


@pytest.mark.parametrize("value", [10, 11, -2147483648, 2147483647])
def test_result_without_member(value):
    code = PlinxClient.result(value)
    assert int(code) == value
    assert code not in PlinxClient.result.__members__.values()
    assert str(code) == "result.???"


def test_enum_rejects_values_beyond_32_bits():
    with pytest.raises(TypeError):
        PlinxClient.result(2**31)


def test_new_client_repr_and_status():
    client = PlinxClient("127.0.0.1:1", "cfg")
    assert repr(client) == "PlinxClient(status=disconnected)"
    assert client.get_status() == PlinxClient.disconnected
    assert client.get_error_message() == ""


def test_client_cannot_be_copied_and_has_no_attribute_dict():
    import copy

    client = PlinxClient("127.0.0.1:1", "cfg")
    with pytest.raises(TypeError):
        copy.copy(client)
    with pytest.raises(AttributeError):
        client.anything = 1


def test_versions():
    assert PlinxClient.get_software_version() == (5, 0, 7)
    assert PlinxClient.get_protocol_version() == (7, 0, 0)


def test_calls_without_connection():
    client = PlinxClient("127.0.0.1:1", "cfg")
    assert client.get_basecalling_config() == ({}, PlinxClient.no_connection)
    assert client.get_alignment_sam_header() == ("", PlinxClient.no_connection)
    assert client.get_completed_reads() == []
    assert client.disconnect() == PlinxClient.no_connection
    assert client.finish(1) == PlinxClient.no_connection


def test_connect_raises_for_unresolvable_relative_path():
    client = PlinxClient("127.0.0.1:1", "cfg")
    assert client.set_params({"alignment_index_file": "no/such/index.mmi"}) == PlinxClient.success
    with pytest.raises(RuntimeError,
                       match="^Error while converting relative path no/such/index.mmi to file: "):
        client.connect()
    assert client.get_status() == PlinxClient.disconnected
    # Nothing is left held: the client still takes settings.
    assert client.set_params({"alignment_index_file": ""}) == PlinxClient.success


# A refused argument is named, with the range or type it takes and what was given.
NOT_UTF8 = "(a str that cannot be encoded as UTF-8)"


def refused(text):
    return "^" + re.escape(text) + "$"


@pytest.mark.parametrize(
    "timeout,error,message",
    [(-1, RuntimeError, "Negative timeout specified for finish() method."),
     (-2**31, RuntimeError, "Negative timeout specified for finish() method."),
     (2**31, TypeError, "finish: timeout must be an int from 0 to 2**31-1, got 2147483648"),
     (-2**31 - 1, TypeError, "finish: timeout must be an int from 0 to 2**31-1, got -2147483649"),
     (1.0, TypeError, "finish: timeout must be an int from 0 to 2**31-1, got 1.0")],
    ids=["-1", "-2**31", "2**31", "-2**31-1", "float"],
)
def test_finish_refuses_negative_timeout(timeout, error, message):
    client = PlinxClient("127.0.0.1:1", "cfg")
    with pytest.raises(error, match=refused(message)):
        client.finish(timeout)


@pytest.mark.parametrize("negative", [-1, -5, -2**31])
def test_pass_read_wait_checked_after_conversion(good_read, negative):
    client = PlinxClient("127.0.0.1:1", "cfg")
    assert client.pass_read({}, negative) == PlinxClient.bad_read
    with pytest.raises(ValueError, match="wait_duration_ms. Must be greater than or equal to zero."):
        client.pass_read(good_read, negative)
    for wait in [2**31, -2**31 - 1, 1.0]:
        message = f"pass_read: wait_duration_ms must be an int from 0 to 2**31-1, got {wait!r}"
        with pytest.raises(TypeError, match=refused(message)):
            client.pass_read(good_read, wait)
    assert client.pass_read(read=good_read, wait_duration_ms=0) == PlinxClient.not_accepting_reads


@pytest.mark.parametrize(
    "args,message",
    [(("127.0.0.1:1", -1), "timeout_ms must be an int from 0 to 2**32-1, got -1"),
     (("127.0.0.1:1", 2**32), "timeout_ms must be an int from 0 to 2**32-1, got 4294967296"),
     (("127.0.0.1:1", 1.0), "timeout_ms must be an int from 0 to 2**32-1, got 1.0"),
     ((5, 10), "address must be str or bytes, got 5"),
     (("\udcff", 10), f"address must be str or bytes, got '\\udcff' {NOT_UTF8}"),
     # A missing argument is pybind11's own error.
     (("127.0.0.1:1",), None)],
    ids=["limit_-1", "limit_2**32", "limit_float", "address_int", "address_not_utf8", "missing"],
)
@pytest.mark.parametrize(
    "query",
    ["get_barcode_kits", "get_lamp_kits", "get_server_stats", "get_server_information",
     "get_server_internal_state"],
)
def test_query_argument_types(query, args, message):
    with pytest.raises(TypeError, match=refused(f"{query}: {message}") if message else None):
        getattr(PlinxClient, query)(*args)


@pytest.mark.parametrize(
    "args,message",
    [((5, "cfg"), "address must be str or bytes, got 5"),
     (("127.0.0.1:1", None), "config must be str or bytes, got None"),
     (("\udcff", "cfg"), f"address must be str or bytes, got '\\udcff' {NOT_UTF8}"),
     (("127.0.0.1:1", "\ud800"), f"config must be str or bytes, got '\\ud800' {NOT_UTF8}")],
    ids=["address_int", "config_none", "address_not_utf8", "config_not_utf8"],
)
def test_constructor_names_a_refused_argument(args, message):
    with pytest.raises(TypeError, match=refused(f"PlinxClient: {message}")):
        PlinxClient(*args)


def test_queries_to_dead_address(dead_address):
    for query in ["get_barcode_kits", "get_lamp_kits", "get_server_stats",
                  "get_server_internal_state"]:
        assert getattr(PlinxClient, query)(dead_address, 10) == (None, PlinxClient.timed_out)
    assert PlinxClient.get_server_information(dead_address, 10) == (
        "No information available", PlinxClient.timed_out)


def test_self_check_functions_have_help():
    for name in ["test_metadata_to_dict", "test_datasets_to_dict", "test_dict_to_readholder",
                 "test_readholder_to_dict", "test_str_list_concat", "test_config_details_to_dict"]:
        assert getattr(quorl, name).__doc__


def _other_interpreters():
    """Working interpreters of other Python versions found on this machine, at most two."""
    found = []
    for version in ("3.12", "3.10", "3.7", "3.6"):
        candidates = sorted(pathlib.Path.home().glob(f".pyenv/versions/{version}.*/bin/python{version}"))
        candidates += [pathlib.Path(p) for p in (shutil.which(f"python{version}"),) if p]
        for exe in candidates:
            try:
                ok = subprocess.run([str(exe), "-c", "pass"], capture_output=True, timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                continue
            if ok.returncode == 0:
                found.append(str(exe))
                break
    return found[:2]


@pytest.mark.parametrize("interpreter", _other_interpreters() or [None])
def test_import_refuses_other_interpreter(interpreter, tmp_path):
    if interpreter is None:
        pytest.skip("no other Python interpreter on this machine")
    shutil.copy(quorl.__file__, tmp_path / "quorl.so")
    env = dict(os.environ, PYTHONPATH=str(tmp_path), PYTHONNOUSERSITE="1")
    done = subprocess.run(
        [interpreter, "-c", "import quorl"], capture_output=True, text=True, env=env, timeout=30)
    assert done.returncode != 0
    assert "ImportError: Python version mismatch: module was compiled for Python 3.11, " \
           "but the interpreter version is incompatible: " in done.stderr


def test_connect_releases_interpreter_lock(dead_address):
    """Another Python thread runs, and sees the connection progress, while connect waits."""
    client = PlinxClient(dead_address, "cfg")
    # One attempt whose requests time out after 250 ms each: long enough for this thread to
    # be scheduled on a busy machine.
    assert client.set_params({"timeout": 250, "reconnect_timeout": 0}) == PlinxClient.success
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(client.connect()))
    worker.start()
    in_progress = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and worker.is_alive():
        status = client.get_status()
        if status not in (PlinxClient.disconnected, PlinxClient.error_state):
            in_progress = status
            break
    # This thread ran Python code while connect was still waiting on the dead server: a status
    # between disconnected and the error is seen only before connect returns.
    assert in_progress is not None, "connect ended before this thread ran"
    # A set_params from this thread meanwhile is refused, never half-applied under connect.
    assert client.set_params({"timeout": 1}) == PlinxClient.already_connected
    worker.join(20)
    assert outcome == [PlinxClient.timed_out]
    assert client.get_status() == PlinxClient.error_state
    assert repr(client).startswith("PlinxClient(status=error, [timed_out] ")
    assert client.set_params({}) == PlinxClient.already_connected
    assert client.disconnect() == PlinxClient.success
    assert client.get_status() == PlinxClient.disconnected


def test_query_releases_interpreter_lock():
    """This thread keeps running while a server query waits for a reply the server holds back:
    it sees the query in progress from near its start to near its end. Held for the whole
    query, the interpreter lock would let it see that for an instant at most."""
    hold_s = 1.5
    sim = SimServer("--fault", f"GET_STATISTICS=delay:{int(hold_s * 1000)}")
    calling = threading.Event()
    outcome = []

    def query():
        calling.set()
        outcome.append(PlinxClient.get_server_stats(sim.address, 10000))

    worker = threading.Thread(target=query)
    try:
        worker.start()
        assert calling.wait(20)
        first_seen = last_seen = None
        while worker.is_alive():
            if not outcome:
                last_seen = time.monotonic()
                first_seen = first_seen or last_seen
        worker.join()
    finally:
        sim.stop()
    assert outcome[0][1] == PlinxClient.success
    # Not a bound on the machine's speed: this thread need only be scheduled once in each
    # third of the hold.
    assert last_seen - first_seen >= hold_s / 3


def test_module_and_class_have_docstrings():
    assert quorl.__doc__ and "PlinxClient" in quorl.__doc__
    assert PlinxClient.__doc__ and "connect()" in PlinxClient.__doc__


@pytest.mark.parametrize(
    "query",
    ["get_barcode_kits", "get_lamp_kits", "get_server_stats", "get_server_information",
     "get_server_internal_state"],
)
def test_queries_name_their_arguments(query, dead_address):
    """The arguments can be given by keyword, and the help text shows their names."""
    assert "(address: str, timeout_ms: int)" in getattr(PlinxClient, query).__doc__
    by_keyword = getattr(PlinxClient, query)(address=dead_address, timeout_ms=10)
    assert by_keyword[1] == PlinxClient.timed_out
