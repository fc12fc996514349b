"""The end-to-end throughput case through quorl: reads/s and CPU per read of this process.

    python3 bench/quorl_bench.py BUILD_DIR [--seconds S] [--samples 4000,40000,400000]

Serves with the same simulated server in instant mode that plinx_e2e_bench uses, keeps the
client's queue full and collects completed reads, as the C++ program does. Prints one line
per read length, "PY tcp_<samples> <reads/s> <client CPU us per read>", for scripts/bench.sh.
"""

import argparse
import os
import pathlib
import resource
import select
import signal
import subprocess
import sys
import time

import numpy as np

QUEUE_LIMIT = 20  # the client's default queue limit


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def start_server(build):
    proc = subprocess.Popen(
        [str(build / "bench" / "plinx_e2e_bench"), "sim-server", "tcp://127.0.0.1:*"],
        stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([proc.stdout], [], [], 10.0)
    line = proc.stdout.readline() if ready else ""
    if not line.startswith("tcp://"):
        proc.kill()
        raise RuntimeError(f"server did not report its endpoint: {line!r}")
    return proc, line.strip()[len("tcp://"):]


def stop_server(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5.0)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run(quorl, address, samples, seconds):
    client = quorl.PlinxClient(address, "dna_r9.4.1_450bps_fast")
    if client.connect() != quorl.PlinxClient.success:
        raise RuntimeError(client.get_error_message())
    signal_data = (400 + (np.arange(samples) * 37) % 251).astype(np.int16)
    # As plinx_e2e_bench does: a fixed set of signal buffers, each completed read's signal
    # handed to a read passed later, so that at most this many reads are out between two
    # collections and the host copies nothing itself.
    spare = [signal_data.copy() for _ in range(2 * QUEUE_LIMIT + 4)]
    tag = 1
    completed = 0

    def pump():
        nonlocal tag, completed
        while spare:
            read = {"read_tag": tag, "read_id": f"bench_read_{tag}", "daq_offset": 4.0,
                    "daq_scaling": 0.175, "raw_data": spare.pop()}
            # Waits up to 1 ms for room in the queue, as the C++ program does.
            if client.pass_read(read, 1) != quorl.PlinxClient.read_accepted:
                spare.append(read["raw_data"])
                break
            tag += 1
        for read in client.get_completed_reads():
            spare.append(read["datasets"]["raw_data"])
            completed += 1

    warm_until = time.monotonic() + 0.3
    while time.monotonic() < warm_until:
        pump()
    before_reads, before_cpu, start = completed, cpu_seconds(), time.monotonic()
    while time.monotonic() - start < seconds:
        pump()
    elapsed = time.monotonic() - start
    reads = completed - before_reads
    cpu = cpu_seconds() - before_cpu
    client.disconnect()
    return reads / elapsed, cpu / reads * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--samples", default="4000,40000,400000")
    args = parser.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import quorl

    for samples in (int(s) for s in args.samples.split(",")):
        proc, address = start_server(args.build)
        try:
            rate, cpu_us = run(quorl, address, samples, args.seconds)
        finally:
            stop_server(proc)
        print(f"PY tcp_{samples} {rate:.1f} {cpu_us:.2f}", flush=True)


if __name__ == "__main__":
    main()
