#!/usr/bin/env python3
"""Speed and memory of `toneprobe analyze` on long recordings.

Writes test recordings with `toneprobe generate` (a 1 kHz tone with a 2nd
harmonic at -60 dB and white noise at -80 dBFS, 48 kHz mono 16-bit WAV),
then runs `analyze` on each with every figure and check, pinned to one core,
several times, and prints the fastest wall-clock time, the speed against
real time and the peak resident memory (the child's maximum RSS).  The
same recording with a click every 5 ms is then searched with `--glitches`,
so memory that grew with the glitches found would show too.  The lengths
differ by a factor of six, so memory that grew with the input would show.
Not a test: it asserts nothing.

    measure_tool.py --tool build/bench-tool/tools/cli/toneprobe [--cpu 2] [--runs 3]
"""
import argparse
import mmap
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ANALYSE = ["--expect", "1000", "--tolerance", "1", "--low", "1000", "--high", "1000000000",
           "--max-thd-db", "-40", "--min-snr-db", "40", "--level-dbfs", "-40:0"]


CLICK_EVERY = 240  # samples: 5 ms at 48 kHz


def add_clicks(path):
    """Adds 6000 to every CLICK_EVERY-th sample of a 16-bit mono WAV (44-byte header), in place."""
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0) as data:
        samples = memoryview(data)[44:].cast("h")
        for n in range(CLICK_EVERY // 2, len(samples), CLICK_EVERY):
            samples[n] = max(-32768, min(32767, samples[n] + 6000))
        samples.release()


def run_once(tool, path, output, cpu):
    """One analysis in a child process: (seconds, peak RSS in bytes)."""
    command = [tool, "analyze", str(path), *ANALYSE, *output]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu), *command]
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execvp(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        sys.exit(f"measure_tool: {' '.join(command)} exited with {code}")
    return seconds, usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--cpu", type=int, default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--minutes", type=float, nargs="+", default=[10, 60])
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="toneprobe-bench-") as work:
        print(f"{'length':>8}  {'output':>14}  {'seconds':>8}  {'x real time':>11}  {'peak RSS':>9}")
        for minutes in args.minutes:
            path = pathlib.Path(work) / f"tone_{minutes:g}min.wav"
            subprocess.run([args.tool, "generate", "--freq", "1000", "--harmonic", "2:-60", "--noise-dbfs", "-80",
                            "--seconds", str(minutes * 60), path], check=True, capture_output=True)
            for clicks in (False, True):
                if clicks:
                    add_clicks(path)
                for name, output in (("text", []), ("jsonl", ["--jsonl"]), ("json", ["--json"])):
                    if clicks:
                        name, output = name + ", clicks", [*output, "--glitches"]
                    runs = [run_once(args.tool, path, output, args.cpu) for _ in range(args.runs)]
                    seconds = min(r[0] for r in runs)
                    rss = max(r[1] for r in runs)
                    print(f"{minutes:>5g} min  {name:>14}  {seconds:>8.2f}  {minutes * 60 / seconds:>11.0f}  "
                          f"{rss / 2**20:>6.1f} MB", flush=True)
            path.unlink()


if __name__ == "__main__":
    main()
