#!/usr/bin/env python3
"""What storing adds to `toneprobe analyze` of a one-minute recording.

Writes a one-minute recording with `toneprobe generate` (a 1 kHz tone with
a 2nd harmonic at -60 dB and white noise at -80 dBFS, 48 kHz mono 16-bit
WAV), then times `analyze` of it with every figure and check (pinned to
the cores --cpu names, else where the system puts it): without a store, with `--store` into a SQLite file on the disk
(--dir, default the system's temporary directory) and, where there is one,
on a tmpfs (/dev/shm), which tells the commit's fsync from the work, and
with `--store --keep-recordings` (the recording kept once, found again on
every later run).  The variants run in turn, several times each, so a slow
spell of the machine falls on all of them; each is reported as its median
wall-clock time and its median CPU time (user and system, which a busy
machine disturbs less), and the store's cost as the medians' ratio and as
the median of each round's ratio.  With
--baseline another build (or several) runs interleaved with the first,
variant by variant, to compare versions.  The store file grows by a run each time,
as a station's does.  Not a test: it asserts nothing.

    store_overhead.py --tool build/bench-tool/tools/cli/toneprobe [--baseline OTHER] [--cpu 2] [--runs 11]

--cpu 2 pins every run to one core; --cpu 2,7 gives each run two cores
(for work on a thread of its own beside the analysis), and no --cpu leaves
the runs unpinned, as a station runs the tool.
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
    """The wall-clock time of `command` and the CPU time (user and system) it used."""
    start = time.perf_counter()
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env) as process:
        errors = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.perf_counter() - start
    if process.returncode not in (0, 1) or errors:
        sys.exit(f"store_overhead: {' '.join(command)} exited with {process.returncode}: {errors.decode()}")
    return seconds, usage.ru_utime + usage.ru_stime


def report(label, times):
    """The medians of one tool's variants against its own run without a
    store, and the median of the ratios within a round (each variant against
    the run without a store of the same round, a second or so earlier),
    which a slow spell of the machine moves less."""
    plain = times["no store"]
    plain_wall = statistics.median(wall for wall, _ in plain)
    plain_cpu = statistics.median(cpu for _, cpu in plain)
    print(label)
    for name, values in times.items():
        wall = statistics.median(w for w, _ in values)
        cpu = statistics.median(c for _, c in values)
        round_wall = statistics.median(w / p for (w, _), (p, _) in zip(values, plain))
        round_cpu = statistics.median(c / p for (_, c), (_, p) in zip(values, plain))
        print(f"  {name:28s} wall {wall * 1000:7.1f} ms {100 * (wall / plain_wall - 1):+6.1f} % "
              f"(in a round {100 * (round_wall - 1):+5.1f} %)   "
              f"CPU {cpu * 1000:7.1f} ms {100 * (cpu / plain_cpu - 1):+6.1f} % "
              f"(in a round {100 * (round_cpu - 1):+5.1f} %)   "
              f"(wall min {min(w for w, _ in values) * 1000:.1f}, max {max(w for w, _ in values) * 1000:.1f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--baseline", action="append", default=[],
                        help="another build of the tool, run interleaved with --tool, variant by variant; "
                             "may be given more than once")
    parser.add_argument("--cpu", default=None,
                        help="the core(s) to run on, as taskset -c takes them: 2, or 2,3; none: not pinned")
    parser.add_argument("--runs", type=int, default=11, help="runs of each variant")
    parser.add_argument("--dir", default=None, help="where the recording and the disk's store go")
    args = parser.parse_args()
    shm = pathlib.Path("/dev/shm")
    tools = {"tool": args.tool, **{f"baseline{i + 1 if i else ''}": other for i, other in enumerate(args.baseline)}}
    with tempfile.TemporaryDirectory(prefix="toneprobe-store-bench-", dir=args.dir) as tmp, \
            tempfile.TemporaryDirectory(prefix="toneprobe-store-bench-", dir=shm if shm.is_dir() else None) as fast:
        tmp = pathlib.Path(tmp)
        env = dict(os.environ, XDG_STATE_HOME=str(tmp / "state"))
        recording = tmp / "minute.wav"
        subprocess.run([args.tool, "generate", "--freq", "1000", "--harmonic", "2:-60", "--noise-dbfs", "-80",
                        "--seconds", "60", str(recording)], check=True, stdout=subprocess.DEVNULL)
        pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
        who = ["--unit", "SN-1", "--station", "bench"]
        variants = {}
        for which, tool in tools.items():
            base = [*pin, tool, "analyze", str(recording), *ANALYSE]
            store = tmp / f"{which}.sqlite"
            variants[which] = {
                "no store": base,
                "--store (SQLite, disk)": [*base, "--store", str(store), *who],
                "--store --keep-recordings": [*base, "--store", str(store), *who, "--keep-recordings",
                                              str(tmp / f"{which}-kept")],
            }
            if shm.is_dir():
                variants[which]["--store (SQLite, tmpfs)"] = [
                    *base, "--store", str(pathlib.Path(fast) / f"{which}.sqlite"), *who]
        for commands in variants.values():  # warm the page cache; make the stores and the kept files
            for command in commands.values():
                timed(command, env)
        times = {which: {name: [] for name in commands} for which, commands in variants.items()}
        for _ in range(args.runs):
            for name in variants["tool"]:
                for which in variants:
                    times[which][name].append(timed(variants[which][name], env))
        store = tmp / "tool.sqlite"
        frames = subprocess.run(["sqlite3", str(store), "SELECT frame_count FROM runs LIMIT 1"],
                                capture_output=True, text=True).stdout.strip()
        where = f"pinned to core(s) {args.cpu}" if args.cpu is not None else "not pinned"
        print(f"one minute at 48 kHz ({frames} frames a run), {args.runs} runs each, {where}, medians:")
        for which, tool in tools.items():
            report(f"{which} ({tool}):" if args.baseline else f"{tool}:", times[which])
        print(f"  the disk's store after {2 * (args.runs + 1)} runs: {store.stat().st_size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
