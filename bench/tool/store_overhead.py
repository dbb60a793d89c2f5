#!/usr/bin/env python3
"""What storing adds to `toneprobe analyze` of a one-minute recording.

Writes a one-minute recording with `toneprobe generate` (a 1 kHz tone with
a 2nd harmonic at -60 dB and white noise at -80 dBFS, 48 kHz mono 16-bit
WAV), then times `analyze` of it with every figure and check, pinned to one
core: without a store, with `--store` into a SQLite file on the disk
(--dir, default the system's temporary directory) and, where there is one,
on a tmpfs (/dev/shm), which tells the commit's fsync from the work, and
with `--store --keep-recordings` (the recording kept once, found again on
every later run).  The three run in turn, several times each, so a slow spell of the
machine falls on all of them; each is reported as its median wall-clock
time, and the store's cost as the medians' ratio.  The store file grows by
a run each time, as a station's does.  Not a test: it asserts nothing.

    store_overhead.py --tool build/bench-tool/tools/cli/toneprobe [--cpu 2] [--runs 11]
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ANALYSE = ["--expect", "1000", "--tolerance", "1", "--low", "1000", "--high", "1000000000",
           "--max-thd-db", "-40", "--min-snr-db", "40", "--level-dbfs", "-40:0"]


def timed(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    seconds = time.perf_counter() - start
    if done.returncode not in (0, 1) or done.stderr:
        sys.exit(f"store_overhead: {' '.join(command)} exited with {done.returncode}: {done.stderr.decode()}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--cpu", default=None, help="the core(s) to run on, as taskset -c takes them: 2, or 2,3")
    parser.add_argument("--runs", type=int, default=11, help="runs of each variant")
    parser.add_argument("--dir", default=None, help="where the recording and the disk's store go")
    args = parser.parse_args()
    shm = pathlib.Path("/dev/shm")
    with tempfile.TemporaryDirectory(prefix="toneprobe-store-bench-", dir=args.dir) as tmp, \
            tempfile.TemporaryDirectory(prefix="toneprobe-store-bench-", dir=shm if shm.is_dir() else None) as fast:
        tmp = pathlib.Path(tmp)
        env = dict(os.environ, XDG_STATE_HOME=str(tmp / "state"))
        recording = tmp / "minute.wav"
        subprocess.run([args.tool, "generate", "--freq", "1000", "--harmonic", "2:-60", "--noise-dbfs", "-80",
                        "--seconds", "60", str(recording)], check=True, stdout=subprocess.DEVNULL)
        store = tmp / "runs.sqlite"
        pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
        base = [*pin, args.tool, "analyze", str(recording), *ANALYSE]
        who = ["--unit", "SN-1", "--station", "bench"]
        variants = {
            "no store": base,
            "--store (SQLite, disk)": [*base, "--store", str(store), *who],
            "--store --keep-recordings": [*base, "--store", str(store), *who, "--keep-recordings", str(tmp / "kept")],
        }
        if shm.is_dir():
            variants["--store (SQLite, tmpfs)"] = [*base, "--store", str(pathlib.Path(fast) / "runs.sqlite"), *who]
        for command in variants.values():  # warm the page cache; make the store and the kept file
            timed(command, env)
        times = {name: [] for name in variants}
        for _ in range(args.runs):
            for name, command in variants.items():
                times[name].append(timed(command, env))
        frames = subprocess.run(["sqlite3", str(store), "SELECT frame_count FROM runs LIMIT 1"],
                                capture_output=True, text=True).stdout.strip()
        print(f"one minute at 48 kHz ({frames} frames a run), {args.runs} runs each, median wall-clock time:")
        plain = statistics.median(times["no store"])
        for name, values in times.items():
            median = statistics.median(values)
            print(f"  {name:28s} {median * 1000:8.1f} ms  {100 * (median / plain - 1):+6.1f} %  "
                  f"(min {min(values) * 1000:.1f}, max {max(values) * 1000:.1f})")
        print(f"  the disk's store after {2 * (args.runs + 1)} runs: {store.stat().st_size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
