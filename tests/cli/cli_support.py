"""What the end-to-end tests of the toneprobe tool share: the paths a test
file is given, running the tool, writing the inputs it does not write
itself, and reading back what it prints.

Every test runs the built executable as a user would: signals are written
with `toneprobe generate` (or, for encodings and faults the tool does not
write, with the helpers here), analysed with `toneprobe analyze`, and the
text, JSON, JSON Lines, CSV, SVG and saved files it prints or writes are
read back and checked.

A test file runs its classes through this module and names, in one line,
the paths it needs; tests/cli/CMakeLists.txt reads that line to pass just
those, and each `class ...Tests(` line to make one CTest test per class:

    if __name__ == "__main__":
        arguments = parse_arguments(__doc__, "tool", "data")
        DATA = arguments.data
        run_tests(arguments)
"""
import argparse
import contextlib
import csv
import io
import json
import math
import os
import pathlib
import pwd
import random
import re
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

FRAME = 4096
SVG = "{http://www.w3.org/2000/svg}"
PLACEHOLDER = 0xFFFFFFFF  # the size a writer into a pipe leaves in a WAV header
RATE = 48000  # the rate of noisy_tone, and of the glitch and live tests
MS = 0.001


# --- the paths a test file is given ------------------------------------------

PATHS = {
    "tool": "the toneprobe executable",
    "header": "the library's public header, include/toneprobe.h, for the version",
    "reasons": "the measurement layer's reason vocabulary, src/measurement/reasons.hpp",
    "data": "tests/cli/data, the hand-made malformed inputs",
    "man": "the tool's manual page, docs/toneprobe.1",
}
GIVEN = argparse.Namespace(**dict.fromkeys(PATHS))  # filled by parse_arguments


def parse_arguments(doc, *names):
    """Reads the paths `names` (keys of PATHS) from the command line into
    GIVEN and returns it; the arguments left over, in `.rest`, name the
    test classes or tests to run."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in names:
        parser.add_argument(f"--{name}", required=True, help=PATHS[name])
    args, rest = parser.parse_known_args()
    for name in names:
        value = os.path.abspath(getattr(args, name))
        setattr(GIVEN, name, pathlib.Path(value) if name == "data" else value)
    GIVEN.rest = rest
    return GIVEN


def run_tests(arguments):
    unittest.main(argv=[sys.argv[0], "-v", *arguments.rest])


# --- running the tool --------------------------------------------------------

class Run:
    """One finished run of the tool; `status, out, err = run(...)` unpacks it."""

    def __init__(self, args, completed):
        self.args = args
        self.status = completed.returncode
        self.raw_out = completed.stdout
        self.raw_err = completed.stderr
        self.out = completed.stdout.decode("utf-8", errors="replace")
        self.err = completed.stderr.decode("utf-8", errors="replace")

    def __iter__(self):
        return iter((self.status, self.out, self.err))

    def __repr__(self):
        return f"toneprobe {' '.join(self.args)} -> {self.status}\nstdout: {self.out[:2000]}\nstderr: {self.err}"


def tool_args(args):
    return [a if isinstance(a, bytes) else str(a) for a in args]


def run(*args, stdin=b"", env=None, user=None, timeout=120, limit_file_size=None):
    """Runs the tool to its end.  `stdin`: bytes fed through a pipe, or a
    path opened as the tool's standard input.  `env`: its whole environment
    (default: the tests' own).  `user`: run as that user (only when root).
    `limit_file_size` caps the bytes any file it writes may hold (writes
    past it fail with EFBIG), so that a tool that fails to refuse a huge
    output cannot fill the disk."""
    args = tool_args(args)
    command = [GIVEN.tool, *args] if user is None else as_user(user, [GIVEN.tool, *args])

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    with contextlib.ExitStack() as stack:
        feed = ({"stdin": stack.enter_context(open(stdin, "rb"))} if isinstance(stdin, pathlib.Path)
                else {"input": stdin})
        completed = subprocess.run(command, **feed, capture_output=True, env=env, timeout=timeout,
                                   preexec_fn=limit if limit_file_size is not None else None)
    return Run([os.fsdecode(a) if isinstance(a, bytes) else a for a in args], completed)


def as_user(user, command):
    """`command` run as `user` (by name), with that user's group and no other."""
    entry = pwd.getpwnam(user)
    return ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups", *command]


def analyze_json(testcase, *args, status=0, stdin=b""):
    result = run("analyze", *args, "--json", stdin=stdin)
    testcase.assertEqual(result.status, status, result)
    testcase.assertEqual(result.err, "", result)
    return json.loads(result.out)


def analyze_jsonl(testcase, *args, status=0, stdin=b""):
    result = run("analyze", *args, "--jsonl", stdin=stdin)
    testcase.assertEqual(result.status, status, result)
    return [json.loads(line) for line in result.out.splitlines()]


def reference_frames(*args):
    """The frames of a run that must end with status 0, without their file
    names, for comparing an input read in different ways."""
    result = run("analyze", *args, "--json")
    assert result.status == 0 and result.err == "", result
    return [without(f, "file") for f in frames_of(json.loads(result.out))]


def frames_of(doc, index=0):
    return doc["files"][index]["frame_results"]


def input_of(doc, index=0):
    return doc["files"][index]["input"]


def without(record, *keys):
    return {k: v for k, v in record.items() if k not in keys}


def generate(testcase, path, *args):
    result = run("generate", *args, path)
    testcase.assertEqual(result.status, 0, result)
    return path


class StreamedRun:
    """The tool running on a pipe that the test writes and reads while it
    runs.  Every wait has a deadline, so a tool that stops answering fails
    the test instead of hanging it; the process is killed at cleanup."""

    def __init__(self, testcase, *args, stdin=subprocess.PIPE):
        self.proc = subprocess.Popen([GIVEN.tool, *tool_args(args)], stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""
        testcase.addCleanup(self.kill)

    def feed(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def _read(self, deadline):
        """Reads what is there within the deadline; False once both pipes ended."""
        pipes = [p for p in (self.proc.stdout, self.proc.stderr) if not p.closed]
        if not pipes:
            return False
        ready, _, _ = select.select(pipes, [], [], max(0.0, deadline - time.monotonic()))
        for pipe in ready:
            chunk = os.read(pipe.fileno(), 65536)
            if not chunk:
                pipe.close()
            elif pipe is self.proc.stdout:
                self.out += chunk
            else:
                self.err += chunk
        return True

    def read_until(self, done, timeout=10):
        """Reads stdout until done(text so far) holds."""
        deadline = time.monotonic() + timeout
        while not done(self.out.decode("utf-8", errors="replace")):
            if time.monotonic() > deadline or not self._read(deadline):
                raise AssertionError(f"the tool did not print what was awaited; stdout so far: {self.out[-2000:]!r}, "
                                     f"stderr: {self.err!r}")
        return self.out.decode("utf-8")

    def wait_for_end(self, timeout=10):
        """Reads to the tool's end, its stdin left as it is; returns the status."""
        deadline = time.monotonic() + timeout
        while self._read(deadline):
            if time.monotonic() > deadline:
                raise AssertionError(f"the tool did not end; stdout so far: {self.out[-2000:]!r}")
        return self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))

    def close_and_wait(self, timeout=10):
        """Closes the tool's stdin and reads to its end; returns the status."""
        if self.proc.stdin is not None and not self.proc.stdin.closed:
            self.proc.stdin.close()
        return self.wait_for_end(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if pipe is not None and not pipe.closed:
                pipe.close()


# --- writing inputs the tool does not write itself ---------------------------

def sine(hz, amplitude, rate, count):
    return [amplitude * math.sin(2 * math.pi * hz * n / rate) for n in range(count)]


def wav_header(channels, rate, data_bytes, riff_size=None, data_size=None):
    """A 16-bit PCM WAV header; riff_size and data_size override what it declares."""
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    riff = 4 + 8 + len(fmt) + 8 + data_bytes if riff_size is None else riff_size
    return (b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", data_bytes if data_size is None else data_size))


def write_wav(path, channels, rate, encoding="pcm16", extensible=False):
    """Writes a WAV file; `channels` is a list of equally long lists of
    floats in 16-bit units (float encoding: full scale 1.0)."""
    count = len(channels[0])
    if encoding == "pcm16":
        tag, bits = 1, 16
        pack = lambda v: struct.pack("<h", max(-32768, min(32767, round(v))))
    elif encoding == "pcm24":
        tag, bits = 1, 24
        pack = lambda v: struct.pack("<i", max(-(1 << 23), min((1 << 23) - 1, round(v * 256))))[:3]
    elif encoding == "pcm8":
        tag, bits = 1, 8
        pack = lambda v: struct.pack("<B", max(0, min(255, round(v / 256) + 128)))
    elif encoding == "float32":
        tag, bits = 3, 32
        pack = lambda v: struct.pack("<f", v)
    else:
        raise ValueError(encoding)
    block = len(channels) * bits // 8
    if extensible:
        pcm_guid = struct.pack("<IHH", tag, 0x0000, 0x0010) + bytes.fromhex("800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, len(channels), rate, rate * block, block, bits, 22, bits,
                          (1 << len(channels)) - 1) + pcm_guid
    else:
        fmt = struct.pack("<HHIIHH", tag, len(channels), rate, rate * block, block, bits)
    data = b"".join(pack(channel[n]) for n in range(count) for channel in channels)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b""))
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    return path


def read_wav_samples(path):
    """The samples of a 16-bit WAV file, interleaved, and its format."""
    with wave.open(os.fsdecode(path)) as wav:
        count = wav.getnframes()
        values = struct.unpack(f"<{count * wav.getnchannels()}h", wav.readframes(count))
        return list(values), (wav.getnchannels(), wav.getframerate(), wav.getsampwidth(), count)


def noisy_tone(seconds, hz=1000.0, amplitude=10000.0, seed=7):
    """A tone at RATE with white noise at -60 dBFS, as floats."""
    rng = random.Random(seed)
    noise_rms = 32768 / math.sqrt(2) * 1e-3
    return [amplitude * math.sin(2 * math.pi * hz * n / RATE) + rng.gauss(0.0, noise_rms)
            for n in range(int(seconds * RATE))]


def splice_zeros(s, at, ms):
    for n in range(at, at + int(ms * MS * RATE)):
        s[n] = 0.0


# --- reading what the tool prints ---------------------------------------------

def vocabulary():
    """The reasons, in order, with their meanings, as reasons.hpp declares them."""
    text = pathlib.Path(GIVEN.reasons).read_text()
    entries = re.findall(r'\{Reason::\w+,\s*"(\w+)",\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}', text)
    assert len(entries) == int(re.search(r"std::array<ReasonInfo, (\d+)>", text).group(1)), "every entry read"
    return [(name, "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', meaning))) for name, meaning in entries]


def file_record(out):
    """The first file's record of a JSON document."""
    return json.loads(out)["files"][0]


TEXT_COLUMNS = ["frame", "ch", "start s", "bin", "f Hz", "f power", "2nd Hz", "2nd power", "3rd Hz", "3rd power",
                "freq Hz", "level", "peak", "THD", "THD+N", "SNR", "verdict", "reasons"]
NUMERIC_COLUMNS = 16  # right-aligned; verdict and reasons are left-aligned


def text_tables(out):
    """Each frame table of a text report: (header line, row lines)."""
    lines = out.splitlines()
    tables = []
    for i, line in enumerate(lines):
        if line.split()[:2] == ["frame", "ch"]:
            rows = []
            for row in lines[i + 1:]:
                if not row.strip():
                    break
                rows.append(row)
            tables.append((line, rows))
    return tables


def text_cells(frame):
    """The cells a frame's row must show; None for a figure JSON has as null
    (a row shows -inf or inf there)."""
    figure = lambda key, decimals: None if frame[key] is None else f"{frame[key]:.{decimals}f}"
    cells = [str(frame["frame"]), str(frame["channel"]), f"{frame['start_s']:.3f}", str(frame["bin"]),
             str(frame["fundamental_hz"]), str(frame["fundamental_power"]), str(frame["second_hz"]),
             str(frame["second_power"]), str(frame["third_hz"]), str(frame["third_power"]),
             figure("frequency_hz", 2), figure("level_dbfs", 1), figure("peak_dbfs", 1), figure("thd_db", 1),
             figure("thdn_db", 1), figure("snr_db", 1), "pass" if frame["verdict"] == "pass" else "FAIL"]
    if frame["reasons"]:
        cells.append(",".join(frame["reasons"]))
    return cells


def summary_line(out, name):
    """The text report's verdict line of one file: (verdict, passed, frames, reasons)."""
    pattern = re.compile(rf"^{re.escape(name)}: (pass|FAIL), (\d+) of (\d+) frames? pass(?: \(reasons: (.*)\))?$")
    found = [m for m in map(pattern.match, out.splitlines()) if m]
    assert len(found) == 1, f"no single verdict line for {name} in:\n{out}"
    verdict, passed, frames, reasons = found[0].groups()
    return verdict, int(passed), int(frames), reasons.split(", ") if reasons else []


class FormatChecks:
    """Checks, mixed into test classes, that one report's formats carry the same frames."""

    def check_text_rows(self, out, frames):
        tables = text_tables(out)
        rows = [row for _, table_rows in tables for row in table_rows]
        self.assertEqual(len(rows), len(frames), out)
        for header, table_rows in tables:
            ends, pos = [], 0
            for name in TEXT_COLUMNS:
                start = header.index(name, pos)
                ends.append((start, start + len(name)))
                pos = start + len(name)
            for row in table_rows:
                # Columns line up: numbers end under their heading, words start under theirs.
                tokens = list(re.finditer(r"\S+", row))
                self.assertEqual([t.end() for t in tokens[:NUMERIC_COLUMNS]],
                                 [end for _, end in ends[:NUMERIC_COLUMNS]], (header, row))
                self.assertEqual([t.start() for t in tokens[NUMERIC_COLUMNS:]],
                                 [start for start, _ in ends[NUMERIC_COLUMNS:len(tokens)]], (header, row))
        for row, frame in zip(rows, frames):
            cells, expected = row.split(), text_cells(frame)
            self.assertEqual(len(cells), len(expected), (row, frame))
            for cell, want in zip(cells, expected):
                if want is None:
                    self.assertIn(cell, ("-inf", "inf"), (row, frame))
                else:
                    self.assertEqual(cell, want, (row, frame))

    def check_csv_rows(self, out, frames):
        reader = csv.DictReader(io.StringIO(out))
        rows = list(reader)
        self.assertEqual(len(rows), len(frames))
        if frames:
            self.assertEqual(reader.fieldnames, list(frames[0].keys()), "the columns are the JSON frame's fields")
        for row, frame in zip(rows, frames):
            for key, value in frame.items():
                cell = row[key]
                if value is None:
                    self.assertEqual(cell, "", key)
                elif isinstance(value, bool):
                    self.assertEqual(cell, "true" if value else "false", key)
                elif isinstance(value, list):
                    self.assertEqual(cell.split(), value, key)
                elif isinstance(value, str):
                    self.assertEqual(cell, value, key)
                elif isinstance(value, int):
                    self.assertEqual(int(cell), value, key)
                else:
                    self.assertEqual(float(cell), value, key)


# --- a scratch directory per test class ----------------------------------------

class WorkDir(unittest.TestCase):
    """A test class with its own scratch directory."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="toneprobe-cli-")
        cls.work = pathlib.Path(cls._tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    @classmethod
    def make(cls, name, *args):
        """`toneprobe generate ARGS work/name`, once per class."""
        path = cls.work / name
        subprocess.run([GIVEN.tool, "generate", *map(str, args), path], check=True, capture_output=True)
        return path
