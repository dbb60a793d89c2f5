"""What the Python package adds to the C library and to the tool (a
benchmark, not a test).

    python bench_overhead.py --bench BUILD/bench/toneprobe_bench --tool BUILD/tools/cli/toneprobe

1. apply_fft256 on one frame through the package against the C call
   (Google Benchmark's BM_ApplyFFT256 in toneprobe_bench): the fastest of
   several timed loops of each.  Target: at most 2 us more.
2. analyze over a 20-minute 48 kHz mono recording held in memory against
   `toneprobe analyze` on the same recording as a WAV file, both with every
   figure and every check (fastest of three runs each; the tool writes its
   text report to /dev/null).  Target: at most 1.2 times the tool's time.
Both run on one core (taskset), as scripts/bench-tool.sh measures the tool.
"""

import argparse
import re
import os
import subprocess
import tempfile
import time
import timeit
import wave
from pathlib import Path

import numpy as np

import toneprobe

CHECKS = dict(expect=1000, tolerance="1%", low=1000, high=1000000000, max_thd_db=-40, min_snr_db=50,
              level_dbfs=(-30, -3))
TOOL_CHECKS = ["--expect", "1000", "--tolerance", "1%", "--low", "1000", "--high", "1000000000",
               "--max-thd-db", "-40", "--min-snr-db", "50", "--level-dbfs", "-30:-3"]


def c_apply_fft256_ns(bench: str) -> float:
    # The project's benchmark prints its own table: "BM_ApplyFFT256   4568 ns ...".
    out = subprocess.run(["taskset", "-c", "0", bench, "--benchmark_filter=^BM_ApplyFFT256$",
                          "--benchmark_color=false"], check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True).stdout
    out = re.sub(r"\x1b\[[0-9;]*m", "", out)  # it colours its table whatever it is told
    times = [float(m.group(1)) for m in re.finditer(r"^BM_ApplyFFT256\S*\s+([0-9.]+) ns", out, re.M)]
    return min(times)


def python_apply_fft256_ns(frame: np.ndarray) -> float:
    loops = 20000
    best = min(timeit.repeat(lambda: toneprobe.apply_fft256(frame, 48000), number=loops, repeat=7))
    return best / loops * 1e9


def best_of(runs: int, action) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True, help="toneprobe_bench (Google Benchmark)")
    parser.add_argument("--tool", required=True, help="the toneprobe command-line tool")
    args = parser.parse_args()
    os.sched_setaffinity(0, {0})

    n = np.arange(4096)
    frame = np.round(10000 * np.sin(2 * np.pi * 1000 * n / 48000)).astype(np.int16)
    c_ns = c_apply_fft256_ns(args.bench)
    py_ns = python_apply_fft256_ns(frame)
    print(f"apply_fft256: C {c_ns / 1e3:.2f} us, package {py_ns / 1e3:.2f} us, "
          f"overhead {(py_ns - c_ns) / 1e3:.2f} us (target <= 2 us)")

    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "twenty-minutes.wav"
        subprocess.run([args.tool, "generate", "--freq", "1000", "--rate", "48000", "--seconds", "1200",
                        "--level-dbfs", "-12", "--harmonic", "2:-60", "--noise-dbfs", "-90", str(path)],
                       check=True, capture_output=True)
        with wave.open(str(path), "rb") as recording:
            samples = np.frombuffer(recording.readframes(recording.getnframes()), "<i2").astype(np.int16)

        def tool() -> None:
            with open(os.devnull, "wb") as sink:
                subprocess.run(["taskset", "-c", "0", args.tool, "analyze", str(path), *TOOL_CHECKS],
                               stdout=sink, check=False)

        tool_s = best_of(3, tool)
        analysis = toneprobe.analyze(samples, 48000, **CHECKS)
        py_s = best_of(3, lambda: toneprobe.analyze(samples, 48000, **CHECKS))
    print(f"analyze, 20 minutes ({len(analysis)} frames, every figure and check): tool {tool_s:.3f} s, "
          f"package {py_s:.3f} s, ratio {py_s / tool_s:.2f} (target <= 1.2)")


if __name__ == "__main__":
    main()
