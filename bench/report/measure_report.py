#!/usr/bin/env python3
"""Time and peak memory of `toneprobe report` over a store of many runs.

Fills a SQLite store with toneprobe_fill_store (made-up runs: four frames
each, eight stations over a hundred days, about 3% failing), then writes the
report from it several times, pinned to one core, and prints the fastest
wall-clock time and the peak resident memory (the child's maximum RSS).
Two store sizes a factor of ten apart, so memory that grew with the frames
or the records would show.  Not a test: it asserts nothing.

    measure_report.py --tool .../toneprobe --fill .../toneprobe_fill_store [--cpu 2] [--runs 3]
"""
import argparse
import pathlib
import subprocess
import tempfile
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fill", required=True)
    parser.add_argument("--cpu", type=int, default=2)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="toneprobe-report-bench-") as tmp:
        for count in (10000, 100000):
            store = pathlib.Path(tmp) / f"runs-{count}.sqlite"
            start = time.perf_counter()
            subprocess.run([args.fill, str(store), str(count)], check=True, stdout=subprocess.DEVNULL)
            filled = time.perf_counter() - start
            out = pathlib.Path(tmp) / "report.html"
            # Peak RSS of children is a running maximum, so each size is
            # measured in a child of its own.
            probe = subprocess.run(
                ["python3", "-c", (
                    "import resource, subprocess, sys, time\n"
                    "best = None\n"
                    f"for _ in range({args.runs}):\n"
                    "    t = time.perf_counter()\n"
                    f"    subprocess.run(['taskset', '-c', '{args.cpu}', {args.tool!r}, 'report', '--store', "
                    f"{str(store)!r}, '-o', {str(out)!r}], check=True)\n"
                    "    t = time.perf_counter() - t\n"
                    "    best = t if best is None else min(best, t)\n"
                    "print(best, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024)\n")],
                check=True, capture_output=True, text=True)
            best, peak = (float(v) for v in probe.stdout.split())
            size = store.stat().st_size / 2**20
            print(f"{count:>7} runs ({size:.0f} MiB store, filled in {filled:.1f} s): report in {best:.2f} s "
                  f"(fastest of {args.runs}), peak RSS {peak:.0f} MiB, page {out.stat().st_size / 1024:.0f} KiB")


if __name__ == "__main__":
    main()
