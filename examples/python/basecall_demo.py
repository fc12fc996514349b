#!/usr/bin/env python3
"""Basecall a few hundred synthetic reads through a basecall server with quorl.

    basecall_demo.py ADDRESS [--config NAME] [--reads N] [--seed S]

ADDRESS is "host:port" (TCP), "ipc:///path/to/socket", or a bare port on this machine.
The program connects, passes every read (a numpy int16 signal with its id and scaling),
collects the called reads while it passes them, waits for the rest, prints a summary and a
few sequences, and disconnects. It exits 0 only when every read came back called, with a
sequence; otherwise it says how many did not and exits 1 (130 on Ctrl-C).
"""

import argparse
import sys
import time

import numpy as np

from quorl import PlinxClient


def synthetic_reads(count, seed):
    """Reads of 2 000 to 20 000 samples of a noisy, level-stepping current."""
    rng = np.random.default_rng(seed)
    for tag in range(count):
        length = int(rng.integers(2_000, 20_000))
        levels = rng.normal(450.0, 60.0, size=length // 10 + 1).repeat(10)[:length]
        signal = (levels + rng.normal(0.0, 15.0, size=length)).astype(np.int16)
        yield {
            "read_tag": tag,  # our own tag, unique among the reads in flight
            "read_id": f"demo-read-{tag:04d}",
            "raw_data": signal,
            "daq_offset": 10.0,  # picoamperes = (sample + offset) * scaling
            "daq_scaling": 0.2,
        }


def is_called(read):
    return bool(read["datasets"].get("sequence"))


def pass_all(client, reads, completed, progress):
    """Passes every read, collecting the completed ones meanwhile, then waits for the rest.
    Returns None, or what went wrong."""
    passed = 0
    for read in reads:
        while True:
            outcome = client.pass_read(read)
            completed.extend(client.get_completed_reads())
            progress.show(passed, completed)
            if outcome == PlinxClient.read_accepted:
                passed += 1
                break
            if outcome != PlinxClient.queue_full:
                return f"pass_read: {outcome} {client.get_error_message()}"
    # No more reads: wait until the server has called everything that was passed.
    result = client.finish(60)
    completed.extend(client.get_completed_reads())
    progress.show(passed, completed)
    if result != PlinxClient.success:
        return f"finish: {result} {client.get_error_message()}"
    return None


class Progress:
    """One status line, redrawn in place on a terminal."""

    def __init__(self, total):
        self.total = total
        self.tty = sys.stderr.isatty()
        self.last_drawn = -1
        self.line_open = False

    def show(self, passed, completed):
        done = len(completed)
        if not self.tty and done != self.total and done - self.last_drawn < self.total // 10:
            return
        self.last_drawn = done
        width = 30
        filled = width * done // self.total if self.total else width
        bar = "#" * filled + "." * (width - filled)
        end = "\r" if self.tty and done < self.total else "\n"
        # A read the server did not call comes back too, without a sequence.
        uncalled = sum(1 for r in completed if not is_called(r))
        print(f"  [{bar}] passed {passed:4d}  back {done:4d} / {self.total}"
              f"  not called {uncalled:4d}", end=end, file=sys.stderr, flush=True)
        self.line_open = end == "\r"

    def close(self):
        """Ends a line left open on the terminal (the run stopped short)."""
        if self.line_open:
            print(file=sys.stderr, flush=True)
            self.line_open = False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address", help="server address, e.g. 127.0.0.1:5555")
    parser.add_argument("--config", default="dna_r9.4.1_450bps_fast",
                        help="basecalling configuration the server should load")
    parser.add_argument("--reads", type=int, default=300, help="number of reads to pass")
    parser.add_argument("--seed", type=int, default=1, help="seed of the synthetic signal")
    args = parser.parse_args()

    client = PlinxClient(args.address, args.config)
    # Settings can only change while disconnected. Let pass_read wait up to 100 ms for room
    # in the client's queue before it answers queue_full.
    result = client.set_params({
        "name": "quorl-demo",
        "max_reads_queued": 50,
        "default_pass_read_timeout_ms": 100,
        "reconnect_timeout": 5,
    })
    if result != PlinxClient.success:
        sys.exit(f"set_params: {result}")

    result = client.connect()
    if result != PlinxClient.success:
        sys.exit(f"connect: {result} {client.get_error_message()}")
    config, _ = client.get_basecalling_config()
    print(f"connected to {args.address}: {config['config_name']} "
          f"({config['model_type']}, model stride {config['model_stride']})")

    completed = []
    progress = Progress(args.reads)
    started = time.monotonic()
    try:
        failure = pass_all(client, synthetic_reads(args.reads, args.seed), completed, progress)
    finally:
        progress.close()
        # Reads still held by the client (after a failure) come back uncalled.
        client.disconnect()
        completed.extend(client.get_completed_reads())
    elapsed = time.monotonic() - started

    called = [r for r in completed if is_called(r)]
    bases = sum(len(r["datasets"]["sequence"]) for r in called)
    qscores = [r["metadata"]["mean_qscore"] for r in called if "mean_qscore" in r["metadata"]]
    print(f"reads:        {len(completed)} back, {len(called)} called")
    print(f"bases:        {bases}")
    if qscores:
        print(f"mean q-score: {sum(qscores) / len(qscores):.2f}")
    else:
        print("mean q-score: none (no read called)")
    print(f"reads/s:      {len(completed) / elapsed:.1f}  ({elapsed:.2f} s)")
    for read in sorted(completed, key=lambda r: r["read_tag"])[:3]:
        sequence = read["datasets"].get("sequence", "")
        shown = sequence if len(sequence) <= 60 else sequence[:57] + "..."
        print(f"  {read['metadata']['read_id']}: "
              + (f"{len(sequence):5d} bases  {shown}" if sequence else "not called"))
    problems = [failure] if failure else []
    if len(called) != args.reads:
        problems.append(f"{args.reads - len(called)} of {args.reads} reads not called")
    if problems:
        sys.exit("; ".join(problems))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: main's clean-up has disconnected the client; no traceback for the user.
        print("\ninterrupted", file=sys.stderr)
        sys.exit(130)
