"""The example programs as a user runs them, against the simulated basecall server.

basecall_example (C++) and basecall_demo.py (Python) exit 0 only when every read came back
called and otherwise say how many did not; Ctrl-C ends the Python demo with a message and
status 130, not a traceback; scripts/demo.sh takes program options without a build folder.
The tests run the programs as child processes; they import nothing of the project, so the
C++ cases also run in builds without the Python module.
"""

import os
import pathlib
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("PLINX_BUILD_DIR", ROOT / "build")).resolve()
SERVER_EXE = BUILD_DIR / "testing" / "plinx_sim_server"
EXAMPLE_EXE = BUILD_DIR / "examples" / "basecall_example"
DEMO_PY = ROOT / "examples" / "python" / "basecall_demo.py"
CONFIG = "dna_r9.4.1_450bps_fast"
READS = 8

# Generous bounds: they only matter when something is broken.
START_BOUND_S = 30.0
RUN_BOUND_S = 120.0

# The server lost the client's reads: every poll for results answers NONE_PENDING 1, so each
# read comes back, uncalled.
CALLS_NOTHING = "GET_FIRST_CALLED_BLOCK@1x0=reply:NONE_PENDING:1"
# The server never takes a first raw block: the reads stay with the client and wait.
TAKES_NOTHING = "PASS_FIRST_RAW_BLOCK@1x0=reply:NOT_READY"


class SimServer:
    """plinx_sim_server on a free loopback port, stopped with SIGTERM by its process id."""

    def __init__(self, *options):
        self.proc = subprocess.Popen([str(SERVER_EXE), "tcp://127.0.0.1:*", *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = read_line(self.proc.stdout, START_BOUND_S)
        if not line.startswith("tcp://"):
            self.stop()
            pytest.fail(f"simulated server did not report its endpoint: {line!r}")
        self.address = line[len("tcp://"):]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(START_BOUND_S)
        self.proc.stdout.close()


@pytest.fixture
def server(request):
    sim = SimServer(*request.param)
    yield sim
    sim.stop()


def read_line(stream, bound_s):
    ready, _, _ = select.select([stream], [], [], bound_s)
    return stream.readline().strip() if ready else ""


def python_env(build_dir=BUILD_DIR):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(build_dir / "python") + (
        os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["PYTHONUNBUFFERED"] = "1"
    return env


def run_example(address):
    return subprocess.run([str(EXAMPLE_EXE), address, CONFIG, str(READS)],
                          capture_output=True, text=True, timeout=RUN_BOUND_S)


def run_demo(address):
    return subprocess.run([sys.executable, str(DEMO_PY), address, "--reads", str(READS)],
                          capture_output=True, text=True, timeout=RUN_BOUND_S, env=python_env())


def called_by_example(stdout):
    return len(re.findall(r"^  example_read_\d+: \d+ bases", stdout, re.MULTILINE))


def called_by_demo(stdout):
    found = re.search(r"^reads: +\d+ back, (\d+) called$", stdout, re.MULTILINE)
    assert found, stdout
    return int(found.group(1))


# (server options, how many reads it leaves uncalled: "none", "all" or "some")
SERVERS = [
    pytest.param((), "none", id="server_calls_every_read"),
    pytest.param(("--fault", CALLS_NOTHING), "all", id="server_calls_nothing"),
    # One poll answers that reads were lost: the reads awaiting results at that moment.
    pytest.param(("--fault", "GET_FIRST_CALLED_BLOCK@2=reply:NONE_PENDING:1"), "some",
                 id="server_loses_reads_once"),
]


def check_outcome(done, called, uncalled):
    output = f"status {done.returncode}\nstdout:\n{done.stdout}\nstderr:\n{done.stderr}"
    said = re.findall(rf"^(\d+) of {READS} reads not called$", done.stderr, re.MULTILINE)
    if uncalled == "none":
        assert done.returncode == 0, output
        assert called == READS and not said, output
        return
    assert done.returncode == 1, output
    assert len(said) == 1, output
    assert int(said[0]) == READS - called, output
    if uncalled == "all":
        assert called == 0, output
    else:
        assert called < READS, output


@pytest.mark.parametrize("server, uncalled", SERVERS, indirect=["server"])
def test_basecall_example_exits_0_only_when_every_read_was_called(server, uncalled):
    done = run_example(server.address)
    check_outcome(done, called_by_example(done.stdout), uncalled)


@pytest.mark.parametrize("server, uncalled", SERVERS, indirect=["server"])
def test_basecall_demo_exits_0_only_when_every_read_was_called(server, uncalled):
    done = run_demo(server.address)
    check_outcome(done, called_by_demo(done.stdout), uncalled)
    if uncalled == "all":
        assert "nan" not in done.stdout
        assert re.search(r"^mean q-score: none", done.stdout, re.MULTILINE), done.stdout


def in_library_call(pid):
    """Whether the Python process is inside a quorl call that waits (its helper thread)."""
    for comm in pathlib.Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            if comm.read_text().strip() == "quorl_call":
                return True
        except OSError:
            pass
    return False


def wait_for_library_call(proc, pid=None):
    deadline = time.monotonic() + START_BOUND_S
    while not in_library_call(pid or proc.pid):
        assert proc.poll() is None, f"ended early with status {proc.returncode}"
        assert time.monotonic() < deadline, "the program never waited in a call"
        time.sleep(0.005)


@pytest.fixture
def dead_address():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{sock.getsockname()[1]}"


@pytest.fixture
def stuck_server():
    sim = SimServer("--fault", TAKES_NOTHING)
    yield sim
    sim.stop()


# (where the demo is when Ctrl-C comes, reads it passes). Passing into a full queue, the demo
# goes round its loop: pass_read waits up to 100 ms without a helper thread, so the signal
# is sent as soon as it has connected.
INTERRUPTED_IN = [
    pytest.param("connect", 300, id="connecting_to_a_dead_address"),
    pytest.param("pass", 300, id="passing_reads_into_a_full_queue"),
    pytest.param("finish", 3, id="finishing"),
]


@pytest.mark.parametrize("where, reads", INTERRUPTED_IN)
def test_ctrl_c_ends_the_demo_with_status_130_and_no_traceback(where, reads, dead_address,
                                                                stuck_server):
    address = dead_address if where == "connect" else stuck_server.address
    proc = subprocess.Popen([sys.executable, str(DEMO_PY), address, "--reads", str(reads)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=python_env())
    try:
        if where != "connect":
            assert read_line(proc.stdout, START_BOUND_S).startswith("connected to"), \
                proc.stderr.read()
        if where != "pass":
            wait_for_library_call(proc)
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=START_BOUND_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert "Traceback" not in stderr, stderr
    assert proc.returncode == 130, stderr
    assert re.search(r"^interrupted$", stderr, re.MULTILINE), stderr


def demo_program_pid(script_pid):
    """The process id of the Python program that demo.sh started."""
    for children in pathlib.Path(f"/proc/{script_pid}/task").glob("*/children"):
        for pid in children.read_text().split():
            cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            if any(arg.endswith(DEMO_PY.name.encode()) for arg in cmdline):
                return int(pid)
    pytest.fail("demo.sh runs no demo program")


def server_pid(tree):
    return int((tree / "server.pid").read_text())


def stop_if_left_running(pid):
    if is_running(pid):
        os.kill(pid, signal.SIGKILL)


def is_running(pid):
    """Whether the process exists and has not ended (a zombie waiting to be reaped has)."""
    try:
        stat_line = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat_line.rsplit(")", 1)[1].split()[0] != "Z"


@pytest.fixture
def demo_tree(tmp_path):
    """A copy of scripts/demo.sh and the demo program in a tree of their own, with stand-ins
    for the install and build steps: build.sh records the build folder it was given, and
    build/ and other/ are build folders whose server and module are this build's. The
    server's stand-in records its process id (demo.sh must stop it) and takes the extra
    options in SERVER_OPTIONS."""
    (tmp_path / "scripts").mkdir()
    shutil.copy2(ROOT / "scripts" / "demo.sh", tmp_path / "scripts" / "demo.sh")
    (tmp_path / "examples" / "python").mkdir(parents=True)
    shutil.copy2(DEMO_PY, tmp_path / "examples" / "python" / DEMO_PY.name)
    stubs = {
        "scripts/setup.sh": "exit 0\n",
        "scripts/build.sh": f'echo "$1" >>"{tmp_path}/built"\n',
    }
    for folder in ("build", "other"):
        (tmp_path / folder / "testing").mkdir(parents=True)
        (tmp_path / folder / "python").symlink_to(BUILD_DIR / "python")
        stubs[f"{folder}/testing/plinx_sim_server"] = (
            # Its standard error goes to a file: a server left running must not hold the
            # test's pipes open.
            f'echo $$ >"{tmp_path}/server.pid"\n'
            f'exec "{SERVER_EXE}" "$@" ${{SERVER_OPTIONS:-}} 2>>"{tmp_path}/server.err"\n')
    for name, body in stubs.items():
        path = tmp_path / name
        path.write_text("#!/usr/bin/env bash\n" + body)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    yield tmp_path
    if (tmp_path / "server.pid").exists():
        stop_if_left_running(server_pid(tmp_path))


# (arguments after demo.sh, the build folder it should use, reads the program passes)
DEMO_SH_ARGUMENTS = [
    pytest.param([], "build", 300, id="no_arguments"),
    pytest.param(["--reads", "5"], "build", 5, id="options_only"),
    pytest.param(["{tree}/other", "--reads", "5"], "other", 5, id="build_folder_and_options"),
]


@pytest.mark.parametrize("arguments, folder, reads", DEMO_SH_ARGUMENTS)
def test_demo_sh_takes_an_optional_build_folder_then_program_options(demo_tree, arguments,
                                                                     folder, reads):
    args = [a.format(tree=demo_tree) for a in arguments]
    done = subprocess.run(["bash", str(demo_tree / "scripts" / "demo.sh"), *args],
                          capture_output=True, text=True, timeout=RUN_BOUND_S, env=python_env())
    output = f"status {done.returncode}\nstdout:\n{done.stdout}\nstderr:\n{done.stderr}"
    assert (demo_tree / "built").read_text().splitlines() == [str(demo_tree / folder)], output
    assert done.returncode == 0, output
    assert not is_running(server_pid(demo_tree)), "the server was left running"
    assert re.search(rf"^reads: +{reads} back, {reads} called$", done.stdout, re.MULTILINE), output


def test_demo_sh_says_how_many_reads_were_not_called_and_stops_the_server(demo_tree):
    env = python_env()
    env["SERVER_OPTIONS"] = f"--fault {CALLS_NOTHING}"
    done = subprocess.run(["bash", str(demo_tree / "scripts" / "demo.sh"), "--reads", "5"],
                          capture_output=True, text=True, timeout=RUN_BOUND_S, env=env)
    assert not is_running(server_pid(demo_tree)), "the server was left running"
    output = f"status {done.returncode}\nstdout:\n{done.stdout}\nstderr:\n{done.stderr}"
    assert done.returncode == 1, output
    assert re.search(r"^5 of 5 reads not called$", done.stderr, re.MULTILINE), output


def test_ctrl_c_in_demo_sh_ends_it_with_status_130_and_no_traceback(demo_tree):
    """Ctrl-C on a terminal reaches the whole foreground process group."""
    env = python_env()
    env["SERVER_OPTIONS"] = f"--fault {TAKES_NOTHING}"
    proc = subprocess.Popen(["bash", str(demo_tree / "scripts" / "demo.sh"), "--reads", "3"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + START_BOUND_S
        line = ""
        while not line.startswith("connected to"):
            assert time.monotonic() < deadline and proc.poll() is None, proc.stderr.read()
            line = read_line(proc.stdout, START_BOUND_S)
        wait_for_library_call(proc, demo_program_pid(proc.pid))
        os.killpg(proc.pid, signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=START_BOUND_S)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    assert "Traceback" not in stderr, stderr
    assert proc.returncode == 130, stderr
    assert re.search(r"^interrupted$", stderr, re.MULTILINE), stderr


# (script, arguments after it, the build folder it should use, the options CMake should get)
BUILD_SCRIPT_ARGUMENTS = [
    pytest.param("build.sh", [], "build", [], id="build_no_arguments"),
    pytest.param("build.sh", ["-DX=1"], "build", ["-DX=1"], id="build_options_only"),
    pytest.param("build.sh", ["{tree}/other", "-DX=1"], "other", ["-DX=1"],
                 id="build_folder_and_options"),
    pytest.param("test.sh", ["-DX=1", "-DY=2"], "build", ["-DX=1", "-DY=2"],
                 id="test_options_only"),
    pytest.param("test.sh", ["{tree}/other"], "other", [], id="test_folder_only"),
]


@pytest.mark.parametrize("script, arguments, folder, options", BUILD_SCRIPT_ARGUMENTS)
def test_build_scripts_take_an_optional_build_folder_then_cmake_options(tmp_path, script,
                                                                        arguments, folder,
                                                                        options):
    """scripts/build.sh and scripts/test.sh with stand-ins for setup.sh, cmake and ctest on
    PATH: each stand-in records its arguments."""
    (tmp_path / "scripts").mkdir()
    for name in ("build.sh", "test.sh"):
        shutil.copy2(ROOT / "scripts" / name, tmp_path / "scripts" / name)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    stubs = {
        tmp_path / "scripts" / "setup.sh": "exit 0\n",
        bin_dir / "cmake": f'echo "cmake $*" >>"{tmp_path}/calls"\n',
        bin_dir / "ctest": f'echo "ctest $*" >>"{tmp_path}/calls"\n',
    }
    for path, body in stubs.items():
        path.write_text("#!/usr/bin/env bash\n" + body)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
    args = [a.format(tree=tmp_path) for a in arguments]
    done = subprocess.run(["bash", str(tmp_path / "scripts" / script), *args],
                          capture_output=True, text=True, timeout=RUN_BOUND_S, env=env)
    assert done.returncode == 0, done.stderr
    calls = (tmp_path / "calls").read_text().splitlines()
    build = str(tmp_path / folder)
    configure = calls[0].split()
    assert configure[:5] == ["cmake", "-S", str(tmp_path), "-B", build], calls
    if options:
        assert configure[-len(options):] == options, calls
    assert calls[1].split()[:3] == ["cmake", "--build", build], calls
    if script == "test.sh":
        assert calls[2].split()[:3] == ["ctest", "--test-dir", build], calls
