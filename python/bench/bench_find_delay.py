"""find_delay against numpy's FFT correlation (a benchmark, not a test).

    python bench_find_delay.py [--minutes 8] [--runs 3]

An order-18 maximum-length sequence (262143 samples) at a known offset in
a recording of MINUTES of 48 kHz audio (the sequence in noise, then a
tone).  Each way of finding it runs in its own process, on one core
(taskset), the fastest of RUNS calls timed; its peak memory is the
process's peak resident size (VmHWM, reset once the inputs are made)
above what it held then, per sample of the two inputs.  numpy's way is the usual one: rfft of both,
padded to a power of two no shorter than the full correlation, the
product with the conjugate, irfft, the strongest lag.  Targets:
find_delay at most numpy's time, and at most 16 bytes per sample.
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np

import toneprobe

RATE = 48000
ORDER = 18
OFFSET = 12345


def inputs(minutes: float) -> tuple[np.ndarray, np.ndarray]:
    reference = toneprobe.maximum_length_sequence(ORDER, 8000)
    rng = np.random.default_rng(1)
    recording = rng.integers(-300, 301, int(minutes * 60 * RATE), dtype=np.int16)
    recording[OFFSET:OFFSET + len(reference)] += reference // 2
    tail = np.arange(len(recording) - OFFSET - len(reference))
    recording[OFFSET + len(reference):] += (10000 * np.sin(2 * np.pi * 1000 * tail / RATE)).astype(np.int16)
    return reference, recording


def numpy_delay(reference: np.ndarray, recording: np.ndarray) -> int:
    size = 1 << (len(recording) + len(reference) - 2).bit_length()
    spectrum = np.fft.rfft(recording, size)
    spectrum *= np.conj(np.fft.rfft(reference, size))
    correlation = np.fft.irfft(spectrum, size)
    del spectrum
    return int(np.argmax(np.abs(correlation[:len(recording) - len(reference) + 1])))


def status_bytes(field: str) -> int:
    """VmRSS (resident now) or VmHWM (the peak) from /proc/self/status."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak() -> None:
    """Sets the peak to what is resident now, so that making the inputs
    does not count (Linux: 5 to /proc/self/clear_refs)."""
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def measure(way: str, minutes: float, runs: int) -> dict:
    """One way in this process: its best time and its peak memory."""
    reference, recording = inputs(minutes)
    reset_peak()
    held = status_bytes("VmRSS")
    find = {"toneprobe": lambda: toneprobe.find_delay(reference, recording, RATE).samples,
            "numpy": lambda: numpy_delay(reference, recording)}[way]
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        lag = find()
        best = min(best, time.perf_counter() - start)
        assert lag == OFFSET, lag
    peak = status_bytes("VmHWM")
    return {"seconds": best, "bytes_per_sample": (peak - held) / (len(reference) + len(recording)),
            "samples": len(reference) + len(recording)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=8.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--way", choices=["toneprobe", "numpy"], help=argparse.SUPPRESS)  # the child's part
    args = parser.parse_args()
    if args.way:
        print(json.dumps(measure(args.way, args.minutes, args.runs)))
        return
    results = {}
    for way in ("numpy", "toneprobe"):
        out = subprocess.run(["taskset", "-c", "0", sys.executable, __file__, "--way", way, "--minutes",
                              str(args.minutes), "--runs", str(args.runs)], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
        results[way] = json.loads(out)
    samples = results["numpy"]["samples"]
    print(f"{args.minutes:g} minutes at {RATE} Hz, an order-{ORDER} sequence: {samples} samples in all")
    for way, result in results.items():
        print(f"{way:>10}: {result['seconds']:7.3f} s, {result['bytes_per_sample']:5.1f} bytes per sample")
    ratio = results["toneprobe"]["seconds"] / results["numpy"]["seconds"]
    print(f"find_delay takes {ratio:.2f} times numpy's time (target: at most 1)")


if __name__ == "__main__":
    main()
