#!/usr/bin/env python3
"""End-to-end tests of the toneprobe command-line tool.

Every test runs the built executable as a user would: signals are written
with `toneprobe generate` (or, for encodings and faults the tool does not
write, with the helpers below), analysed with `toneprobe analyze`, and the
text, JSON, JSON Lines, CSV, SVG and saved files it prints or writes are
read back and checked.

    python3 test_cli.py --tool build/.../toneprobe --header include/toneprobe.h \\
        --reasons src/measurement/reasons.hpp --data tests/cli/data \\
        [unittest arguments, e.g. ToneTests]
"""
import argparse
import contextlib
import csv
import io
import json
import math
import os
import pathlib
import re
import resource
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ET

TOOL = None  # path of the toneprobe executable
HEADER = None  # the library's public header, for the version
REASONS = None  # the measurement layer's reason vocabulary, reasons.hpp
DATA = None  # tests/cli/data: the hand-made malformed inputs

FRAME = 4096
SVG = "{http://www.w3.org/2000/svg}"
PLACEHOLDER = 0xFFFFFFFF  # the size a writer into a pipe leaves in a WAV header


# --- running the tool --------------------------------------------------------

class Run:
    """One finished run of the tool."""

    def __init__(self, args, completed):
        self.args = args
        self.status = completed.returncode
        self.raw_out = completed.stdout
        self.raw_err = completed.stderr
        self.out = completed.stdout.decode("utf-8", errors="replace")
        self.err = completed.stderr.decode("utf-8", errors="replace")

    def __repr__(self):
        return f"toneprobe {' '.join(self.args)} -> {self.status}\nstdout: {self.out[:2000]}\nstderr: {self.err}"


def tool_args(args):
    return [a if isinstance(a, bytes) else str(a) for a in args]


def run(*args, stdin=b"", limit_file_size=None):
    """Runs the tool to its end.  `stdin`: bytes fed through a pipe, or a
    path opened as the tool's standard input.  `limit_file_size` caps the
    bytes any file it writes may hold (writes past it fail with EFBIG), so
    that a tool that fails to refuse a huge output cannot fill the disk."""
    args = tool_args(args)

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    with contextlib.ExitStack() as stack:
        feed = ({"stdin": stack.enter_context(open(stdin, "rb"))} if isinstance(stdin, pathlib.Path)
                else {"input": stdin})
        completed = subprocess.run([TOOL, *args], **feed, capture_output=True, timeout=60,
                                   preexec_fn=limit if limit_file_size is not None else None)
    return Run([os.fsdecode(a) if isinstance(a, bytes) else a for a in args], completed)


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
        self.proc = subprocess.Popen([TOOL, *tool_args(args)], stdin=stdin, stdout=subprocess.PIPE,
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


def vocabulary():
    """The reasons, in order, with their meanings, as reasons.hpp declares them."""
    text = pathlib.Path(REASONS).read_text()
    entries = re.findall(r'\{Reason::\w+,\s*"(\w+)",\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}', text)
    assert len(entries) == int(re.search(r"std::array<ReasonInfo, (\d+)>", text).group(1)), "every entry read"
    return [(name, "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', meaning))) for name, meaning in entries]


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
        subprocess.run([TOOL, "generate", *map(str, args), path], check=True, capture_output=True)
        return path


# --- reading the text table and CSV ------------------------------------------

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


# --- the tests ---------------------------------------------------------------

class ToneTests(WorkDir, FormatChecks):
    """Tones of known frequency through generate -> analyze, read back as
    JSON, CSV and the text table."""

    # (rate, tone Hz, library bin, fundamental, 2nd, 3rd Hz reported)
    TONES = [
        (48000, 1000, 85, 996, 1992, 2988),
        (48000, 15000, 1280, 15000, 30000, 45000),
        (4096, 100, 100, 100, 200, 300),
        (4096, 1000, 1000, 1000, 2000, 3000),  # 3rd harmonic's bin is past 2047
        (4096, 1500, 1500, 1500, 3000, 4500),  # both harmonics' bins are past 2047
    ]

    def tone(self, rate, hz, seconds=1):
        return generate(self, self.work / f"tone_{rate}_{hz}.wav", "--freq", hz, "--rate", rate,
                        "--seconds", seconds)

    def test_json_reports_every_frame(self):
        for rate, hz, bin_, f1, f2, f3 in self.TONES:
            with self.subTest(rate=rate, hz=hz):
                doc = analyze_json(self, self.tone(rate, hz))
                info = input_of(doc)
                self.assertEqual((info["format"], info["encoding"], info["converted"]), ("WAV", "16-bit PCM", False))
                self.assertEqual((info["sample_rate"], info["channels"]), (rate, 1))
                self.assertEqual(info["declared_samples_per_channel"], rate)
                expected_frames = (rate - FRAME) // FRAME + 1
                frames = frames_of(doc)
                self.assertEqual(len(frames), expected_frames)
                self.assertEqual(doc["files"][0]["frames"], expected_frames)
                for i, frame in enumerate(frames):
                    self.assertEqual(frame["frame"], i)
                    self.assertEqual(frame["start_sample"], i * FRAME)
                    self.assertAlmostEqual(frame["start_s"], i * FRAME / rate)
                    self.assertEqual(frame["bin"], bin_)
                    self.assertEqual([frame[f"{h}_hz"] for h in ("fundamental", "second", "third")], [f1, f2, f3])
                    self.assertGreater(frame["fundamental_power"], 1_000_000)
                    for harmonic, multiple in (("second", 2), ("third", 3)):
                        if bin_ * multiple >= 2048:
                            self.assertEqual(frame[f"{harmonic}_power"], 0, f"{harmonic} lies past bin 2047")
                    # The figures beside the library's: amplitude 10000 is -10.31 dBFS.
                    self.assertAlmostEqual(frame["frequency_hz"], hz, delta=0.1)
                    self.assertAlmostEqual(frame["level_dbfs"], 20 * math.log10(10000 / 32768), delta=0.05)
                    self.assertEqual((frame["verdict"], frame["reasons"]), ("pass", []))

    def test_csv_rows_match_json(self):
        for rate, hz, *_ in self.TONES:
            with self.subTest(rate=rate, hz=hz):
                path = self.tone(rate, hz)
                frames = frames_of(analyze_json(self, path))
                result = run("analyze", path, "--csv")
                self.assertEqual(result.status, 0, result)
                self.check_csv_rows(result.out, frames)

    def test_text_table_rows_match_json(self):
        for rate, hz, *_ in self.TONES:
            with self.subTest(rate=rate, hz=hz):
                path = self.tone(rate, hz)
                frames = frames_of(analyze_json(self, path))
                result = run("analyze", path)
                self.assertEqual(result.status, 0, result)
                self.assertIn(str(path), result.out.splitlines()[0])
                self.check_text_rows(result.out, frames)
                self.assertEqual(summary_line(result.out, str(path)), ("pass", len(frames), len(frames), []))

    # generate's arguments and the WAV they must give:
    # (arguments, channels, rate, samples per channel, per channel: Hz, amplitude, [(harmonic, dB)])
    GENERATED = [
        (["--freq", 1000], 1, 48000, 48000, [(1000, 10000, [])]),
        (["--freq", 1000, "--rate", 4096, "--seconds", 2, "--amplitude", 32767], 1, 4096, 8192, [(1000, 32767, [])]),
        (["--freq", 3000, "--channels", 2, "--seconds", 0.5], 2, 48000, 24000,
         [(3000, 10000, []), (3000, 10000, [])]),
        (["--freq", "3000,5000", "--rate", 16000, "--amplitude", 500], 2, 16000, 16000,
         [(3000, 500, []), (5000, 500, [])]),
        (["--freq", 1000, "--level-dbfs", -6, "--seconds", 0.1], 1, 48000, 4800,
         [(1000, 32768 * 10 ** (-6 / 20), [])]),
        (["--freq", 1000, "--harmonic", "2:-40,3:-50", "--seconds", 0.1], 1, 48000, 4800,
         [(1000, 10000, [(2, -40), (3, -50)])]),
        (["--freq", "1000,1500", "--harmonic", "2:-20", "--harmonic", "5:-30", "--seconds", 0.1], 2, 48000, 4800,
         [(1000, 10000, [(2, -20), (5, -30)]), (1500, 10000, [(2, -20), (5, -30)])]),
        (["--freq", 440, "--level-dbfs", 0, "--seconds", 0.1], 1, 48000, 4800, [(440, 32768, [])]),  # clipped
    ]

    @staticmethod
    def expected_samples(hz, amplitude, harmonics, rate, count):
        values = []
        for n in range(count):
            phase = 2 * math.pi * hz * n / rate
            value = amplitude * math.sin(phase)
            for number, db in harmonics:
                value += amplitude * 10 ** (db / 20) * math.sin(number * phase)
            # Rounded to nearest, halves away from zero, and clipped to 16 bits.
            rounded = math.copysign(math.floor(abs(value) + 0.5), value)
            values.append(int(max(-32768, min(32767, rounded))))
        return values

    def test_generate_writes_the_requested_signal(self):
        for args, channels, rate, count, tones in self.GENERATED:
            with self.subTest(args=args):
                path = self.work / "generated.wav"
                result = run("generate", *args, path)
                self.assertEqual(result.status, 0, result)
                self.assertIn(str(path), result.out)
                values, shape = read_wav_samples(path)
                self.assertEqual(shape, (channels, rate, 2, count))
                for c, (hz, amplitude, harmonics) in enumerate(tones):
                    expected = self.expected_samples(hz, amplitude, harmonics, rate, count)
                    wrong = [n for n in range(count) if values[n * channels + c] != expected[n]]
                    self.assertEqual(wrong[:10], [], f"channel {c}: first samples that differ")

    def test_standard_input_and_output(self):
        path = self.tone(48000, 1000)
        piped = run("generate", "--freq", 1000, "-")
        self.assertEqual((piped.status, piped.err), (0, ""), piped)
        self.assertEqual(piped.raw_out, pathlib.Path(path).read_bytes(), "generate - writes the same WAV")
        doc = analyze_json(self, "-", stdin=piped.raw_out)
        self.assertEqual(input_of(doc)["file"], "standard input")
        self.assertEqual([without(f, "file") for f in frames_of(doc)],
                         [without(f, "file") for f in frames_of(analyze_json(self, path))])

    def test_builtin_tone_without_a_file(self):
        result = run("analyze")
        self.assertEqual(result.status, 0, result)
        self.assertIn("built-in test tone", result.out.splitlines()[0])
        doc = analyze_json(self)
        info = input_of(doc)
        self.assertTrue(info["builtin_tone"])
        self.assertIsNone(info["file"])
        self.assertEqual((info["sample_rate"], info["channels"]), (48000, 1))
        first = frames_of(doc)[0]
        # The README's example tone: 1 kHz, amplitude 10000, 48000 Hz.
        self.assertEqual((first["bin"], first["fundamental_hz"], first["fundamental_power"]), (85, 996, 5407065))
        # The same tone written by generate analyses the same.
        written = generate(self, self.work / "builtin_copy.wav", "--freq", 1000, "--amplitude", 10000)
        self.assertEqual([without(f, "file") for f in frames_of(analyze_json(self, written))],
                         [without(f, "file") for f in frames_of(doc)])


class FormatTests(WorkDir, FormatChecks):
    """The JSON document, JSON Lines, CSV and the text table of one run carry
    the same frames, files and verdicts, failing ones included."""

    FRAME_KEYS = {"frame": int, "start_s": (int, float), "bin": int, "fundamental_hz": int,
                  "frequency_hz": (float, type(None)), "level_dbfs": (float, type(None)),
                  "peak_dbfs": (float, type(None)), "thd_db": (float, type(None)), "thdn_db": (float, type(None)),
                  "snr_db": (float, type(None)), "clipped_samples": int, "invalid_samples": int, "verdict": str,
                  "reasons": list}
    FILE_KEYS = {"file": (str, type(None)), "frames": int, "passed_frames": int, "verdict": str, "reasons": list}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.inputs = {
            "tone": cls.make("tone.wav", "--freq", 1000, "--seconds", 0.2),
            "silence": cls.make("silence.wav", "--freq", 1000, "--amplitude", 0, "--seconds", 0.2),
            "noise": cls.make("noise.wav", "--freq", 1000, "--amplitude", 0, "--noise-dbfs", -20, "--seconds", 0.2),
            "clipped": cls.make("clipped.wav", "--freq", 1000, "--level-dbfs", 0, "--seconds", 0.2),
            "harmonic": cls.make("harmonic.wav", "--freq", 1000, "--harmonic", "2:-40", "--seconds", 0.2),
            "stereo": cls.make("stereo.wav", "--freq", "1000,1500", "--seconds", 0.2),
            "two_tones": write_wav(cls.work / "two_tones.wav", [sine(1000, 10000, 48000, 2 * FRAME)
                                                                + sine(3000, 10000, 48000, 2 * FRAME)], 48000),
        }

    # (input, arguments, exit status)
    CASES = [
        ("tone", [], 0),
        ("silence", [], 1),
        ("noise", [], 1),
        ("clipped", ["--expect", 1000], 1),
        ("harmonic", ["--expect", 2000, "--max-thd-db", -50, "--level-dbfs", "-5:0"], 1),
        ("two_tones", ["--expect", 1000], 1),
        ("two_tones", ["--expect", 1000, "--require", "50%"], 0),
        ("stereo", ["--channel", "all", "--expect", "1000,1500"], 0),
        ("stereo", ["--channel", "all", "--expect", "1500,1000"], 1),
    ]

    def test_json_document_schema(self):
        names = [name for name, _ in vocabulary()]
        header = pathlib.Path(HEADER).read_text()
        version = ".".join(re.search(rf"#define TONEPROBE_VERSION_{p} (\d+)", header).group(1)
                           for p in ("MAJOR", "MINOR", "PATCH"))
        for name, args, status in self.CASES:
            with self.subTest(input=name, args=args):
                doc = analyze_json(self, self.inputs[name], *args, status=status)
                self.assertEqual((doc["schema_version"], doc["toneprobe_version"]), (4, version))
                self.assertEqual(len(doc["files"]), 1)
                record = doc["files"][0]
                for frame in record["frame_results"]:
                    for key, kind in self.FRAME_KEYS.items():
                        self.assertIsInstance(frame[key], kind, key)
                    self.assertIn(frame["verdict"], ("pass", "fail"))
                    self.assertEqual(frame["verdict"] == "pass", frame["reasons"] == [])
                    # Reasons come from the vocabulary, in its order.
                    self.assertEqual(frame["reasons"], [r for r in names if r in frame["reasons"]])
                for key, kind in self.FILE_KEYS.items():
                    self.assertIsInstance(record[key], kind, key)
                frames = record["frame_results"]
                self.assertEqual(record["file"], str(self.inputs[name]))
                self.assertEqual(record["frames"], len(frames))
                self.assertEqual(record["passed_frames"], sum(f["verdict"] == "pass" for f in frames))
                self.assertEqual(record["verdict"], "pass" if status == 0 else "fail")
                failed_for = {r for f in frames for r in f["reasons"]}
                self.assertEqual(record["reasons"], [r for r in names if r in failed_for])
                self.assertEqual(doc["summary"], {"files": 1, "passed_files": int(status == 0),
                                                  "failed_files": int(status == 1), "error_files": 0,
                                                  "verdict": "pass" if status == 0 else "fail",
                                                  "exit_status": status})

    def test_json_lines_match_the_document(self):
        for name, args, status in self.CASES:
            with self.subTest(input=name, args=args):
                doc = analyze_json(self, self.inputs[name], *args, status=status)
                lines = analyze_jsonl(self, self.inputs[name], *args, status=status)
                types = [line["type"] for line in lines]
                frames = frames_of(doc)
                self.assertEqual(types, ["file_start"] + ["frame"] * len(frames) + ["file", "summary"])
                self.assertEqual({line["schema_version"] for line in lines}, {4})
                strip = lambda line: without(line, "type", "schema_version")
                self.assertEqual(strip(lines[0]), input_of(doc))
                self.assertEqual([strip(line) for line in lines[1:-2]], frames)
                self.assertEqual(strip(lines[-2]), without(doc["files"][0], "input", "frame_results"))
                self.assertEqual(strip(lines[-1]), doc["summary"])

    def test_csv_and_text_match_the_document(self):
        for name, args, status in self.CASES:
            with self.subTest(input=name, args=args):
                path = self.inputs[name]
                doc = analyze_json(self, path, *args, status=status)
                frames = frames_of(doc)
                table = run("analyze", path, *args, "--csv")
                self.assertEqual((table.status, table.err), (status, ""), table)
                self.check_csv_rows(table.out, frames)
                text = run("analyze", path, *args)
                self.assertEqual((text.status, text.err), (status, ""), text)
                self.check_text_rows(text.out, frames)
                record = doc["files"][0]
                self.assertEqual(summary_line(text.out, str(path)),
                                 ("pass" if status == 0 else "FAIL", record["passed_frames"], record["frames"],
                                  record["reasons"]))


class FrameSelectionTests(WorkDir):
    """--offset, --skip, --hop and --frames pick the frames that are analysed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # 2 frames of 1000 Hz, then 2 frames of 3000 Hz (bins 85 and 256).
        samples = sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME)
        cls.two_tones = write_wav(cls.work / "two_tones.wav", [samples], 48000)

    CASES = [
        # (arguments, expected first samples, expected library bins)
        ([], [0, 4096, 8192, 12288], [85, 85, 256, 256]),
        (["--offset", 8192], [8192, 12288], [256, 256]),
        (["--hop", 8192], [0, 8192], [85, 256]),
        (["--offset", 2048, "--hop", 2048, "--frames", 2], [2048, 4096], [85, 85]),
        (["--offset", 10240, "--frames", 1], [10240], [256]),
        (["--frames", 1], [0], [85]),
        (["--offset", 12288], [12288], [256]),
        # --skip is in seconds, rounded to the nearest sample: 4095.998 -> 4096.
        (["--skip", 0.0853333], [4096, 8192, 12288], [85, 256, 256]),
        (["--skip", 0.0853333, "--offset", 4096], [8192, 12288], [256, 256]),
        (["--skip", 0.0853333, "--hop", 8192], [4096, 12288], [85, 256]),
    ]

    def test_frames_chosen(self):
        for args, starts, bins in self.CASES:
            with self.subTest(args=args):
                doc = analyze_json(self, self.two_tones, *args)
                frames = frames_of(doc)
                self.assertEqual([f["start_sample"] for f in frames], starts)
                self.assertEqual([f["start_s"] for f in frames], [s / 48000 for s in starts])
                self.assertEqual([f["bin"] for f in frames], bins)
                self.assertEqual([f["frame"] for f in frames], list(range(len(starts))))
                selection = input_of(doc)["selection"]
                given = dict(zip(args[::2], args[1::2]))
                self.assertEqual(selection["offset"], given.get("--offset", 0))
                self.assertAlmostEqual(selection["skip_s"], given.get("--skip", 0))
                self.assertEqual(selection["hop"], given.get("--hop", FRAME))
                self.assertEqual(selection["frame_length"], FRAME)


class ChannelTests(WorkDir):
    """--channel picks one channel of a multi-channel file, or all of them,
    each with its own expected tone."""

    # One tone per channel: (channel, library bin, fundamental Hz)
    CHANNELS = [(0, 85, 996), (1, 256, 3000), (2, 1280, 15000)]

    def test_each_channel_has_its_own_tone(self):
        path = generate(self, self.work / "three.wav", "--freq", "1000,3000,15000", "--seconds", 0.3)
        for channel, bin_, hz in self.CHANNELS:
            with self.subTest(channel=channel):
                doc = analyze_json(self, path, "--channel", channel)
                self.assertEqual(input_of(doc)["channels"], 3)
                self.assertEqual([c["channel"] for c in input_of(doc)["analysed_channels"]], [channel])
                self.assertEqual({f["channel"] for f in frames_of(doc)}, {channel})
                self.assertEqual({f["bin"] for f in frames_of(doc)}, {bin_})
                self.assertEqual({f["fundamental_hz"] for f in frames_of(doc)}, {hz})

    def test_flac_channels(self):
        for channel, bin_ in ((0, 85), (1, 256)):
            with self.subTest(channel=channel):
                doc = analyze_json(self, DATA / "tone_1k_3k.flac", "--channel", channel)
                info = input_of(doc)
                self.assertEqual(info["format"], "FLAC (Free Lossless Audio Codec)")
                self.assertEqual((info["encoding"], info["converted"]), ("16-bit PCM", False))
                self.assertEqual((info["channels"], info["declared_samples_per_channel"]), (2, 4800))
                self.assertEqual([f["bin"] for f in frames_of(doc)], [bin_])

    def test_one_frequency_fills_every_channel(self):
        path = generate(self, self.work / "same.wav", "--freq", 3000, "--channels", 2, "--seconds", 0.1)
        for channel in (0, 1):
            doc = analyze_json(self, path, "--channel", channel)
            self.assertEqual(input_of(doc)["channels"], 2)
            self.assertEqual(frames_of(doc)[0]["bin"], 256)

    # --channel all --expect A,B: (expectations, exit status, per channel: verdict, FreqCheck frames passed)
    PER_CHANNEL = [
        ("1000,1500", 0, [("pass", 2), ("pass", 2)]),
        ("1500,1000", 1, [("fail", 0), ("fail", 0)]),
        ("1000,1000", 1, [("pass", 2), ("fail", 0)]),
        ("1000", 1, [("pass", 2), ("fail", 0)]),  # one frequency for every channel
    ]

    def test_all_channels_with_an_expectation_each(self):
        path = generate(self, self.work / "stereo.wav", "--freq", "1000,1500", "--seconds", 0.2)
        for expect, status, channels in self.PER_CHANNEL:
            with self.subTest(expect=expect):
                doc = analyze_json(self, path, "--channel", "all", "--expect", expect, status=status)
                wanted = [int(e) for e in expect.split(",")] * (2 if "," not in expect else 1)
                self.assertEqual([(c["channel"], c["expect_hz"]) for c in input_of(doc)["analysed_channels"]],
                                 list(enumerate(wanted)))
                frames = frames_of(doc)
                # Frame positions in order, channel by channel within each.
                self.assertEqual([(f["frame"], f["channel"]) for f in frames], [(0, 0), (0, 1), (1, 0), (1, 1)])
                record = doc["files"][0]
                for c, (verdict, passed) in enumerate(channels):
                    own = [f for f in frames if f["channel"] == c]
                    self.assertEqual(sum(f["freq_check"] for f in own), passed)
                    self.assertEqual(record["channels"][c]["verdict"], verdict)
                    self.assertEqual(record["channels"][c]["passed_frames"], passed)
                    self.assertEqual(record["channels"][c]["reasons"], [] if verdict == "pass" else ["frequency"])
                text = run("analyze", path, "--channel", "all", "--expect", expect)
                self.assertEqual(text.status, status, text)
                for c, (verdict, passed) in enumerate(channels):
                    self.assertIn(f"channel {c}: FreqCheck({wanted[c]}): {'pass' if verdict == 'pass' else 'FAIL'}, "
                                  f"{passed} of 2 frames pass", text.out)


class VerdictTests(WorkDir):
    """--expect and --low/--high add the library's FreqCheck and
    MagnitudeCheck; the exit status is 0 when every frame passes and 1 when
    any fails."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pure = cls.make("pure.wav", "--freq", 1000, "--seconds", 0.5)
        # A sine clipped at half its amplitude (not on a 16-bit rail): strong odd harmonics.
        clipped = [max(-10000, min(10000, v)) for v in sine(1000, 20000, 48000, 2 * FRAME)]
        cls.clipped = write_wav(cls.work / "clipped.wav", [clipped], 48000)
        samples = sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME)
        cls.two_tones = write_wav(cls.work / "two_tones.wav", [samples], 48000)

    WIDE = ["--low", 1000, "--high", 1000000000]
    # (input, arguments, exit status, FreqCheck frames passed, MagnitudeCheck frames passed)
    CASES = [
        ("pure", ["--expect", 1000], 0, "all", None),
        ("pure", ["--expect", 1048], 0, "all", None),  # 995 < 996 < 1100
        ("pure", ["--expect", 1049], 1, 0, None),  # trunc(0.95 * 1049) = 996: not strictly above
        ("pure", ["--expect", 950], 0, "all", None),  # 902 < 996 < 997
        ("pure", ["--expect", 949], 1, 0, None),  # trunc(1.05 * 949) = 996: not strictly below
        ("pure", WIDE, 0, None, "all"),
        ("pure", ["--low", 1000, "--high", 5000000], 1, None, 0),  # level above the upper limit
        ("pure", ["--low", 6000000, "--high", 9000000], 1, None, 0),  # below the lower limit
        ("pure", ["--expect", 1000, *WIDE], 0, "all", "all"),
        ("pure", ["--expect", 2000, *WIDE], 1, 0, "all"),
        ("clipped", ["--expect", 1000, *WIDE], 1, "all", 0),  # harmonics less than 40 dB down
        ("two_tones", ["--expect", 1000], 1, 2, None),  # the first two of four frames
        ("two_tones", ["--expect", 3000], 1, 2, None),
    ]

    def test_verdicts_and_exit_status(self):
        for name, args, status, freq_passed, magnitude_passed in self.CASES:
            with self.subTest(input=name, args=args):
                doc = analyze_json(self, getattr(self, name), *args, status=status)
                frames = frames_of(doc)
                self.assertEqual(doc["files"][0]["verdict"], "pass" if status == 0 else "fail")
                for key, reason, passed in (("freq_check", "frequency", freq_passed),
                                            ("magnitude_check", "magnitude", magnitude_passed)):
                    if passed is None:
                        self.assertTrue(all(f[key] is None for f in frames), "the check was not asked for")
                        continue
                    expected = len(frames) if passed == "all" else passed
                    self.assertEqual(sum(f[key] is True for f in frames), expected)
                    self.assertEqual(sum(f[key] is False for f in frames), len(frames) - expected)
                    for frame in frames:
                        self.assertEqual(reason in frame["reasons"], frame[key] is False, frame)

    def test_text_and_csv_carry_the_same_verdicts(self):
        for name, args, status, *_ in self.CASES:
            with self.subTest(input=name, args=args):
                path = getattr(self, name)
                frames = frames_of(analyze_json(self, path, *args, status=status))
                text = run("analyze", path, *args)
                table = run("analyze", path, *args, "--csv")
                self.assertEqual((text.status, table.status), (status, status))
                rows = list(csv.DictReader(io.StringIO(table.out)))
                for key in ("freq_check", "magnitude_check"):
                    cell = {None: "", True: "true", False: "false"}
                    self.assertEqual([r[key] for r in rows], [cell[f[key]] for f in frames])
                summary = [re.match(r"(Freq|Magnitude)Check\(.*\): (pass|FAIL), (\d+) of (\d+) frames pass$", line)
                           for line in text.out.splitlines() if re.match(r"(Freq|Magnitude)Check\(", line)]
                asked = [key for key in ("freq_check", "magnitude_check") if frames[0][key] is not None]
                self.assertEqual(len(summary), len(asked), text.out)
                for match, key in zip(summary, asked):
                    passed = sum(f[key] is True for f in frames)
                    self.assertEqual(match.group(2, 3, 4), ("pass" if passed == len(frames) else "FAIL",
                                                            str(passed), str(len(frames))))


class FigureTests(WorkDir):
    """Known synthetic signals against the measurement layer's figures:
    frequency, level, THD, THD+N and SNR within what the layer promises."""

    # (generate arguments, expectations for every frame: key -> (value, tolerance), or None for null)
    CASES = [
        (["--freq", 1000, "--level-dbfs", -10], {"frequency_hz": (1000, 0.1), "level_dbfs": (-10, 0.05),
                                                 "peak_dbfs": (-10, 0.05), "clipped_samples": (0, 0)}),
        (["--freq", 50, "--level-dbfs", -40], {"frequency_hz": (50, 0.1), "level_dbfs": (-40, 0.15)}),
        (["--freq", 440.3, "--level-dbfs", -40], {"frequency_hz": (440.3, 0.1), "level_dbfs": (-40, 0.05)}),
        (["--freq", 1234.5, "--level-dbfs", -40], {"frequency_hz": (1234.5, 0.1), "level_dbfs": (-40, 0.05)}),
        (["--freq", 9876.5, "--level-dbfs", -40], {"frequency_hz": (9876.5, 0.1)}),
        # No harmonic of 15 kHz below Nyquist: no THD to tell.
        (["--freq", 15000, "--level-dbfs", -40], {"frequency_hz": (15000, 0.1), "thd_db": None}),
        (["--freq", 1000, "--rate", 44100, "--level-dbfs", -20], {"frequency_hz": (1000, 0.1)}),
        (["--freq", 1000, "--level-dbfs", -20, "--harmonic", "2:-40"],
         {"thd_db": (-40, 0.5), "thd_percent": (1.0, 0.06), "thdn_db": (-40, 0.5), "level_dbfs": (-20, 0.05)}),
        (["--freq", 1000, "--level-dbfs", -20, "--harmonic", "3:-60"], {"thd_db": (-60, 0.5)}),
        (["--freq", 997, "--level-dbfs", -6, "--harmonic", "2:-50,3:-55,5:-60"],
         {"thd_db": (10 * math.log10(1e-5 + 10 ** -5.5 + 1e-6), 0.5)}),
        (["--freq", 3000, "--level-dbfs", -6, "--harmonic", "7:-40"], {"thd_db": (-40, 0.5)}),  # 21 kHz
        (["--freq", 1000, "--level-dbfs", -10, "--noise-dbfs", -60, "--seconds", 0.5],
         {"snr_db": (50, 1), "thdn_db": (-50, 1), "level_dbfs": (-10, 0.05)}),
        (["--freq", 1000, "--level-dbfs", -3, "--noise-dbfs", -83, "--seconds", 0.5], {"snr_db": (80, 1.5)}),
        (["--freq", 1000, "--level-dbfs", -10, "--noise-dbfs", -30, "--seconds", 0.5], {"snr_db": (20, 1)}),
    ]

    def check_frames(self, frames, expectations):
        self.assertGreater(len(frames), 0)
        for frame in frames:
            for key, expected in expectations.items():
                if expected is None:
                    self.assertIsNone(frame[key], (key, frame))
                else:
                    value, tolerance = expected
                    self.assertIsNotNone(frame[key], (key, frame))
                    self.assertLessEqual(abs(frame[key] - value), tolerance, (key, frame[key], value))

    def test_figures_of_known_signals(self):
        for args, expectations in self.CASES:
            with self.subTest(args=args):
                path = self.work / "signal.wav"
                generate(self, path, *args, *([] if "--seconds" in args else ["--seconds", 0.3]))
                self.check_frames(frames_of(analyze_json(self, path)), expectations)

    def test_what_lies_next_to_the_tone(self):
        # An interferer 30 dB down 50 Hz (4.27 bins) from 1 kHz is noise; noise
        # in 1 kHz +- 50 Hz without a tone is no tone; a square wave is a tone.
        rate, count = 48000, 3 * 4096
        tone = sine(1000, 16000, rate, count)
        spur = [v + s for v, s in zip(tone, sine(1050, 16000 * 10 ** -1.5, rate, count))]
        band = [0.0] * count
        for k in range(101):
            hz, phase = 950 + k, (k * k * 0.618) % 1.0
            for n in range(count):
                band[n] += 300 * math.sin(2 * math.pi * (hz * n / rate + phase))
        square = [16384 if n % 48 < 24 else -16384 for n in range(count)]
        for name, samples, args, reasons, status in (
                ("spur", spur, ["--expect", 1000, "--min-snr-db", 30], ["snr"], 1),
                ("band", band, ["--expect", 1000, "--min-snr-db", 30], ["no_tone"], 1),
                ("square", square, [], [], 0),
                ("square", square, ["--max-thd-db", -40], ["thd"], 1)):
            with self.subTest(signal=name, args=args):
                path = write_wav(self.work / f"{name}.wav", [samples], rate)
                frames = frames_of(analyze_json(self, path, *args, status=status))
                self.assertGreater(len(frames), 0)
                for frame in frames:
                    self.assertEqual(frame["reasons"], reasons, frame)
                    if name == "spur":
                        self.assertAlmostEqual(frame["snr_db"], 30, delta=1)
                        self.assertAlmostEqual(frame["thdn_db"], -30, delta=1)

    def test_a_tone_per_channel(self):
        path = generate(self, self.work / "pair.wav", "--freq", "1000,2345.6", "--level-dbfs", -20,
                        "--harmonic", "2:-30", "--seconds", 0.3)
        frames = frames_of(analyze_json(self, path, "--channel", "all"))
        for channel, hz in ((0, 1000), (1, 2345.6)):
            with self.subTest(channel=channel):
                self.check_frames([f for f in frames if f["channel"] == channel],
                                  {"frequency_hz": (hz, 0.1), "level_dbfs": (-20, 0.05), "thd_db": (-30, 0.5)})


class GuardTests(WorkDir):
    """The guards that are always on: silent, clipped and no_tone, each with
    its reason; a frame with no tone never passes, whatever it is checked
    against."""

    SIGNALS = {
        "silence": ["--freq", 1000, "--amplitude", 0],
        "quiet": ["--freq", 1000, "--level-dbfs", -70],
        "tone": ["--freq", 1000, "--level-dbfs", -10],
        "noise_loud": ["--freq", 1000, "--amplitude", 0, "--noise-dbfs", -10, "--seed", 3],
        "noise": ["--freq", 1000, "--amplitude", 0, "--noise-dbfs", -30, "--seed", 4],
        "noise_quiet": ["--freq", 1000, "--amplitude", 0, "--noise-dbfs", -50, "--seed", 5],
        "snr_10": ["--freq", 1000, "--level-dbfs", -10, "--noise-dbfs", -20],
        "snr_20": ["--freq", 1000, "--level-dbfs", -10, "--noise-dbfs", -30],
        "full_scale": ["--freq", 1000, "--level-dbfs", 0],
        "overload": ["--freq", 1000, "--amplitude", 30000, "--harmonic", "2:-6"],  # peaks at 1.3 x 30000
        "just_below": ["--freq", 1000, "--level-dbfs", -0.1],
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.paths = {name: cls.make(f"{name}.wav", *args, "--seconds", 0.5) for name, args in cls.SIGNALS.items()}
        # An amplitude past 16 bits, clipped by the recorder.
        cls.paths["hard_clipped"] = write_wav(cls.work / "hard_clipped.wav", [sine(1000, 40000, 48000, 24000)], 48000)

    # (signal, analyze arguments, reasons of every frame, exit status)
    CASES = [
        ("silence", [], ["silent", "no_tone"], 1),
        ("quiet", [], ["silent"], 1),
        ("quiet", ["--min-level", -75], [], 0),
        ("tone", ["--min-level", -10.1], [], 0),
        ("tone", ["--min-level", -9.9], ["silent"], 1),
        ("noise_loud", [], ["no_tone"], 1),
        ("noise", [], ["no_tone"], 1),
        ("noise_quiet", [], ["no_tone"], 1),
        # Loose checks do not let noise through: they are not even evaluated.
        ("noise", ["--expect", 1000, "--min-snr-db", -100, "--level-dbfs", "-40:0", "--require", "1%"],
         ["no_tone"], 1),
        ("snr_10", [], ["no_tone"], 1),
        ("snr_20", [], [], 0),
        ("full_scale", [], ["clipped"], 1),
        ("overload", [], ["clipped"], 1),
        ("hard_clipped", [], ["clipped"], 1),
        ("full_scale", ["--expect", 2000], ["clipped", "frequency"], 1),  # a clipped frame is still checked
        ("just_below", [], [], 0),
        ("just_below", ["--expect", 1000, "--max-thd-db", -60], [], 0),
    ]

    def test_guards(self):
        for name, args, reasons, status in self.CASES:
            with self.subTest(signal=name, args=args):
                doc = analyze_json(self, self.paths[name], *args, status=status)
                frames = frames_of(doc)
                self.assertEqual(len(frames), 5)
                for frame in frames:
                    self.assertEqual(frame["reasons"], reasons, frame)
                    self.assertEqual(frame["verdict"], "fail" if reasons else "pass")
                    self.assertEqual(frame["clipped_samples"] > 0, "clipped" in reasons, frame)
                    if "silent" in reasons or "no_tone" in reasons:
                        self.assertEqual((frame["freq_check"], frame["magnitude_check"]), (None, None))
                self.assertEqual(doc["files"][0]["reasons"], reasons)

    def test_a_clean_sine_just_below_full_scale(self):
        for frame in frames_of(analyze_json(self, self.paths["just_below"])):
            self.assertEqual(frame["clipped_samples"], 0)
            self.assertAlmostEqual(frame["peak_dbfs"], -0.1, delta=0.01)
            self.assertAlmostEqual(frame["level_dbfs"], -0.1, delta=0.01)

    def test_white_noise_never_passes(self):
        # Many frames of noise at several levels and seeds: not one passes.
        for level, seed in ((-12, 11), (-20, 12), (-45, 13)):
            with self.subTest(level=level, seed=seed):
                path = self.work / "long_noise.wav"
                generate(self, path, "--freq", 1000, "--amplitude", 0, "--noise-dbfs", level, "--seed", seed,
                         "--seconds", 2)
                frames = frames_of(analyze_json(self, path, "--hop", 1024, status=1))
                self.assertGreater(len(frames), 80)
                self.assertEqual([f for f in frames if f["verdict"] == "pass"], [])
                self.assertEqual({tuple(f["reasons"]) for f in frames}, {("no_tone",)})


class LimitTests(WorkDir):
    """The limits in dB and Hz on both sides of their edges, several at once,
    and --require and --skip deciding what a file's frames must do."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.h40 = cls.make("h40.wav", "--freq", 1000, "--level-dbfs", -10, "--harmonic", "2:-40", "--seconds", 0.3)
        cls.snr50 = cls.make("snr50.wav", "--freq", 1000, "--level-dbfs", -10, "--noise-dbfs", -60, "--seconds", 0.5)
        cls.f1003 = cls.make("f1003.wav", "--freq", 1003, "--level-dbfs", -10, "--seconds", 0.3)
        # One frame of silence, then three of a 1 kHz tone.
        cls.settle = write_wav(cls.work / "settle.wav", [[0] * FRAME + sine(1000, 10000, 48000, 3 * FRAME)], 48000)

    # (input, arguments, reasons of every frame, exit status)
    CASES = [
        ("h40", ["--max-thd-db", -39.5], [], 0),
        ("h40", ["--max-thd-db", -40.5], ["thd"], 1),
        ("snr50", ["--min-snr-db", 49], [], 0),
        ("snr50", ["--min-snr-db", 51], ["snr"], 1),
        ("h40", ["--level-dbfs", "-10.2:-9.8"], [], 0),
        ("h40", ["--level-dbfs", "-9.9:0"], ["level"], 1),
        ("h40", ["--level-dbfs", "-30:-10.1"], ["level"], 1),
        ("f1003", ["--expect", 1000, "--tolerance", 3.5], [], 0),
        ("f1003", ["--expect", 1000, "--tolerance", "3.5Hz"], [], 0),
        ("f1003", ["--expect", 1000, "--tolerance", 2.5], ["frequency_tolerance"], 1),
        ("f1003", ["--expect", 1000, "--tolerance", "0.4%"], [], 0),  # 4 Hz
        ("f1003", ["--expect", 1000, "--tolerance", "0.2%"], ["frequency_tolerance"], 1),  # 2 Hz
        ("f1003", ["--expect", 1100, "--tolerance", 2], ["frequency", "frequency_tolerance"], 1),
        ("h40", ["--expect", 2000, "--max-thd-db", -50, "--level-dbfs", "-5:0", "--min-snr-db", 60],
         ["frequency", "thd", "level"], 1),
    ]

    def test_limits(self):
        for name, args, reasons, status in self.CASES:
            with self.subTest(input=name, args=args):
                doc = analyze_json(self, getattr(self, name), *args, status=status)
                for frame in frames_of(doc):
                    self.assertEqual(frame["reasons"], reasons, frame)
                self.assertEqual(doc["files"][0]["verdict"], "fail" if reasons else "pass")

    # On the settling file: (arguments, exit status, frame starts, passed frames)
    REQUIRE = [
        ([], 1, [0, 4096, 8192, 12288], 3),
        (["--require", "all"], 1, [0, 4096, 8192, 12288], 3),
        (["--require", "75%"], 0, [0, 4096, 8192, 12288], 3),
        (["--require", "75"], 0, [0, 4096, 8192, 12288], 3),
        (["--require", "75.1%"], 1, [0, 4096, 8192, 12288], 3),
        (["--skip", 0.1], 0, [4800, 8896], 2),
        (["--skip", 0.0853333, "--require", "all"], 0, [4096, 8192, 12288], 3),
    ]

    def test_require_and_skip(self):
        for args, status, starts, passed in self.REQUIRE:
            with self.subTest(args=args):
                doc = analyze_json(self, self.settle, *args, "--expect", 1000, status=status)
                record = doc["files"][0]
                self.assertEqual([f["start_sample"] for f in frames_of(doc)], starts)
                self.assertEqual((record["frames"], record["passed_frames"]), (len(starts), passed))
                self.assertEqual(record["verdict"], "pass" if status == 0 else "fail")
                # A file passing under a percentage still says what its failing frames failed for.
                self.assertEqual(record["reasons"], ["silent", "no_tone"] if 0 in starts else [])
                text = run("analyze", self.settle, *args, "--expect", 1000)
                self.assertEqual(text.status, status)
                self.assertEqual(summary_line(text.out, str(self.settle)),
                                 ("pass" if status == 0 else "FAIL", passed, len(starts), record["reasons"]))


class ConversionTests(WorkDir, FormatChecks):
    """16-bit PCM is analysed as stored, in plain or extensible WAV; other
    encodings only with --convert, scaled to 16 bits."""

    AMPLITUDE = 10000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tone = sine(1000, cls.AMPLITUDE, 48000, 2 * FRAME)
        cls.reference = write_wav(cls.work / "pcm16.wav", [tone], 48000)
        cls.inputs = {
            "pcm16": cls.reference,
            "extensible16": write_wav(cls.work / "ext16.wav", [tone], 48000, extensible=True),
            "pcm24": write_wav(cls.work / "pcm24.wav", [tone], 48000, "pcm24"),
            "extensible24": write_wav(cls.work / "ext24.wav", [tone], 48000, "pcm24", extensible=True),
            "pcm8": write_wav(cls.work / "pcm8.wav", [tone], 48000, "pcm8"),
            "float32": write_wav(cls.work / "float.wav", [[v / 32768 for v in tone]], 48000, "float32"),
            "float_loud": write_wav(cls.work / "loud.wav", [[1.5 * v / cls.AMPLITUDE for v in tone]], 48000,
                                    "float32"),
            "float_nan": write_wav(cls.work / "nan.wav", [[math.nan if n % 1000 == 7 else v / 32768
                                                           for n, v in enumerate(tone)]], 48000, "float32"),
            "float_inf": write_wav(cls.work / "inf.wav", [[{5000: math.inf, 6000: -math.inf}.get(n, v / 32768)
                                                           for n, v in enumerate(tone)]], 48000, "float32"),
        }

    # (input, encoding as the tool names it, converted, largest relative
    #  difference of the fundamental's power from the 16-bit tone's)
    CASES = [
        ("pcm16", "16-bit PCM", False, 0.0),
        ("extensible16", "16-bit PCM", False, 0.0),
        ("pcm24", "24-bit PCM", True, 0.001),
        ("extensible24", "24-bit PCM", True, 0.001),
        ("float32", "32-bit float", True, 0.001),
        ("pcm8", "8-bit unsigned PCM", True, 0.05),  # 8 bits keep only the top byte
    ]

    def test_encodings(self):
        reference = frames_of(analyze_json(self, self.reference))
        for name, encoding, converted, tolerance in self.CASES:
            with self.subTest(input=name):
                path = self.inputs[name]
                if converted:
                    refused = run("analyze", path)
                    self.assertEqual(refused.status, 2, refused)
                    self.assertEqual(refused.out, "")
                    self.assertEqual(refused.err.count("\n"), 1, refused.err)
                    self.assertIn(encoding, refused.err)
                    self.assertIn("--convert", refused.err)
                doc = analyze_json(self, path, "--convert")
                self.assertEqual(input_of(doc)["encoding"], encoding)
                self.assertEqual(input_of(doc)["converted"], converted)
                self.assertEqual(doc["files"][0]["clipped_by_conversion"], 0)
                for frame, ref in zip(frames_of(doc), reference):
                    self.assertEqual(frame["bin"], 85)
                    self.assertEqual(frame["fundamental_hz"], 996)
                    ratio = frame["fundamental_power"] / ref["fundamental_power"]
                    self.assertLessEqual(abs(ratio - 1), tolerance, (frame, ref))
                text = run("analyze", path, "--convert")
                self.assertEqual(text.status, 0, text)
                self.assertEqual("converted to 16-bit PCM" in text.out.splitlines()[0], converted)

    def test_samples_beyond_full_scale_are_clipped_and_counted(self):
        doc = analyze_json(self, self.inputs["float_loud"], "--convert", status=1)
        self.assertTrue(input_of(doc)["converted"])
        # |1.5 sin| > 1 on 1 - 2 asin(2/3) / pi, about 54%, of the samples.
        clipped = doc["files"][0]["clipped_by_conversion"]
        self.assertGreater(clipped, 0.5 * 2 * FRAME)
        self.assertLess(clipped, 0.6 * 2 * FRAME)
        # The clipped samples sit on the rails, so the clipped guard fires.
        self.assertEqual([f["reasons"] for f in frames_of(doc)], [["clipped"], ["clipped"]])
        self.assertEqual(sum(f["clipped_samples"] for f in frames_of(doc)), clipped)

    # (input, invalid samples of each frame, of the file)
    INVALID = [
        ("float_nan", [5, 4], 9),  # n = 7, 1007, ..., 8007
        ("float_inf", [0, 2], 2),  # +infinity and -infinity, both in the second frame
    ]

    def test_samples_with_no_value_fail_their_frames_in_every_format(self):
        for name, per_frame, total in self.INVALID:
            with self.subTest(input=name):
                path = self.inputs[name]
                doc = analyze_json(self, path, "--convert", status=1)
                record = doc["files"][0]
                self.assertEqual((record["invalid_by_conversion"], record["clipped_by_conversion"]), (total, 0))
                self.assertEqual(record["reasons"], ["invalid_samples"])
                frames = frames_of(doc)
                self.assertEqual([(f["invalid_samples"], f["reasons"]) for f in frames],
                                 [(n, ["invalid_samples"] if n else []) for n in per_frame])
                # Read as 0, they leave the tone standing: nothing else fails.
                self.assertEqual([f["fundamental_hz"] for f in frames], [996, 996])
                lines = analyze_jsonl(self, path, "--convert", status=1)
                self.assertEqual([without(line, "type", "schema_version") for line in lines
                                  if line["type"] == "frame"], frames)
                table = run("analyze", path, "--convert", "--csv")
                self.assertEqual(table.status, 1, table)
                self.check_csv_rows(table.out, frames)
                text = run("analyze", path, "--convert")
                self.assertEqual(text.status, 1, text)
                self.check_text_rows(text.out, frames)
                self.assertEqual(summary_line(text.out, str(path)),
                                 ("FAIL", per_frame.count(0), len(per_frame), ["invalid_samples"]))


class StreamingTests(WorkDir):
    """Output begins before the input ends; WAV with placeholder sizes, raw
    PCM and endless input are read as they stream."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tone = cls.make("tone.wav", "--freq", 1000, "--seconds", 0.3)  # 14400 samples: 3 frames
        cls.wav = cls.tone.read_bytes()
        cls.samples = cls.wav[44:]
        cls.reference = reference_frames(cls.tone)

    # (output option, text that shows the first frame has been printed)
    FIRST_FRAME = [
        ("--jsonl", lambda out: any('"type":"frame"' in line for line in out.split("\n")[:-1])),
        ("--json", lambda out: re.search(r'\{"file":"standard input","frame":0,.*"reasons":\[\]\}', out) is not None),
        ("--csv", lambda out: re.search(r"^standard input,0,0,0,.*,pass,$", out, re.M) is not None),
        (None, lambda out: re.search(r"^\s+0\s+0\s+0\.000\s+85\s.*pass$", out, re.M) is not None),
    ]

    def test_output_begins_before_the_input_ends(self):
        header = wav_header(1, 48000, 0, riff_size=PLACEHOLDER, data_size=PLACEHOLDER)
        for option, first_frame in self.FIRST_FRAME:
            with self.subTest(output=option):
                tool = StreamedRun(self, "analyze", "-", *([option] if option else []))
                tool.feed(header + self.samples[:2 * FRAME + 1000])
                tool.read_until(first_frame)
                self.assertIsNone(tool.proc.poll(), "the tool waits for the rest of the open pipe")
                tool.feed(self.samples[2 * FRAME + 1000:])
                self.assertEqual(tool.close_and_wait(), 0, tool.err)
                self.assertEqual(tool.err, b"")
                out = tool.out.decode("utf-8")
                if option == "--json":
                    frames = [without(f, "file") for f in frames_of(json.loads(out))]
                    self.assertEqual(frames, self.reference)
                elif option == "--jsonl":
                    self.assertEqual(sum(json.loads(line)["type"] == "frame" for line in out.splitlines()), 3)
                elif option == "--csv":
                    self.assertEqual(len(out.splitlines()), 1 + 3)
                else:
                    self.assertEqual(summary_line(out, "standard input"), ("pass", 3, 3, []))

    def test_a_header_is_judged_while_the_pipe_stays_open(self):
        # (what, the first bytes of the stream, text the message must hold)
        header_24 = wav_header(1, 48000, 0, riff_size=PLACEHOLDER, data_size=PLACEHOLDER)
        header_24 = header_24[:32] + struct.pack("<HH", 3, 24) + header_24[36:]
        cases = [
            ("no channels", (DATA / "zero_channels.wav").read_bytes()[:44], "0 channels"),
            ("block alignment wrong", (DATA / "bad_block_align.wav").read_bytes()[:44], "block alignment of 4 bytes"),
            ("24-bit without --convert", header_24, "encoding is 24-bit PCM"),
            ("not audio", (DATA / "not_audio.wav").read_bytes(), "not a readable audio file"),
        ]
        for what, start, needle in cases:
            with self.subTest(what):
                tool = StreamedRun(self, "analyze", "-")
                tool.feed(start)
                self.assertEqual(tool.wait_for_end(), 2, "refused without waiting for the end of the pipe")
                err = tool.err.decode("utf-8")
                self.assertEqual((tool.out, err.count("\n")), (b"", 1), err)
                self.assertIn(needle, err)

    # (RIFF size, data size): what writers into a pipe leave in the header
    PLACEHOLDERS = [(PLACEHOLDER, PLACEHOLDER), (0, PLACEHOLDER), (0x7FFFFFFF, 0x7FFFFFFF),
                    (PLACEHOLDER, 0x7FFFF000), (0x80000024, 0x80000000)]  # the last: arecord's

    def test_placeholder_sizes_read_to_the_end(self):
        for riff, data in self.PLACEHOLDERS:
            wav = wav_header(1, 48000, 0, riff_size=riff, data_size=data) + self.samples
            path = self.work / "placeholder.wav"
            path.write_bytes(wav)
            for source, args, stdin in (("stdin", ["-"], wav), ("file", [path], b"")):
                with self.subTest(riff=hex(riff), data=hex(data), source=source):
                    doc = analyze_json(self, *args, stdin=stdin)
                    self.assertIsNone(input_of(doc)["declared_samples_per_channel"])
                    self.assertEqual([without(f, "file") for f in frames_of(doc)], self.reference)
                    self.assertEqual(doc["files"][0]["notes"], [])

    def test_ctrl_c_on_a_pipe_lets_its_writer_end_the_stream(self):
        # A terminal sends Ctrl-C to the whole pipeline: the tool reads on
        # until the writer, interrupted too, ends the stream, and reports it
        # whole; a second Ctrl-C ends the tool at once.
        header = wav_header(1, 48000, 0, riff_size=0x80000024, data_size=0x80000000)
        first_frame = self.FIRST_FRAME[0][1]
        for presses in (1, 2):
            with self.subTest(presses=presses):
                tool = StreamedRun(self, "analyze", "-", "--jsonl")
                tool.feed(header + self.samples[:2 * FRAME])
                tool.read_until(first_frame)
                for press in range(presses):
                    time.sleep(0.3 * press)  # the first one taken before the next is sent
                    tool.proc.send_signal(signal.SIGINT)
                if presses == 2:
                    self.assertEqual(tool.wait_for_end(), -signal.SIGINT)
                    continue
                time.sleep(0.3)
                self.assertIsNone(tool.proc.poll(), "the tool reads on after one Ctrl-C")
                tool.feed(self.samples[2 * FRAME:])
                self.assertEqual(tool.close_and_wait(), 0, tool.err)
                lines = [json.loads(line) for line in tool.out.decode().splitlines()]
                self.assertEqual(sum(line["type"] == "frame" for line in lines), 3)
                self.assertEqual(lines[-2]["notes"], ["standard input: Ctrl-C: read up to where its writer ended it"])

    def test_a_partial_sample_frame_at_the_end_is_a_note(self):
        wav = wav_header(1, 48000, 0, riff_size=PLACEHOLDER, data_size=PLACEHOLDER) + self.samples + b"\x01"
        doc = analyze_json(self, "-", stdin=wav)
        self.assertEqual([without(f, "file") for f in frames_of(doc)], self.reference)
        self.assertEqual(len(doc["files"][0]["notes"]), 1)
        self.assertIn("the last 1 byte", doc["files"][0]["notes"][0])

    def test_raw_pcm_from_a_file_and_standard_input(self):
        raw = self.work / "stereo.raw"
        generate(self, raw, "--raw", "--freq", "1000,1500", "--seconds", 0.2)
        wav = generate(self, self.work / "stereo.wav", "--freq", "1000,1500", "--seconds", 0.2)
        expected = [without(f, "file") for f in frames_of(analyze_json(self, wav, "--channel", "all"))]
        for source, args, stdin in (("file", [raw], b""), ("stdin", ["-"], raw.read_bytes())):
            with self.subTest(source=source):
                doc = analyze_json(self, "--raw", "--rate", 48000, "--channels", 2, "--channel", "all", *args,
                                   stdin=stdin)
                info = input_of(doc)
                self.assertEqual((info["format"], info["encoding"], info["sample_rate"], info["channels"]),
                                 ("raw PCM", "16-bit PCM", 48000, 2))
                self.assertIsNone(info["declared_samples_per_channel"])
                self.assertEqual([without(f, "file") for f in frames_of(doc)], expected)

    def test_endless_input_reports_frames_as_they_come(self):
        tool = StreamedRun(self, "analyze", "--raw", "--rate", 48000, "--channels", 1, "/dev/zero", "--jsonl",
                           stdin=subprocess.DEVNULL)
        out = tool.read_until(lambda text: sum('"type":"frame"' in line for line in text.split("\n")[:-1]) >= 3)
        self.assertIsNone(tool.proc.poll(), "an endless input keeps the tool running")
        tool.kill()
        frames = [json.loads(line) for line in out.split("\n")[:-1] if '"type":"frame"' in line]
        self.assertEqual([f["frame"] for f in frames], list(range(len(frames))))
        for frame in frames:
            self.assertEqual((frame["bin"], frame["level_dbfs"], frame["verdict"], frame["reasons"]),
                             (0, None, "fail", ["silent", "no_tone"]))

    def test_endless_input_ends_after_the_frames_asked_for(self):
        doc = analyze_json(self, "--raw", "--rate", 48000, "--channels", 1, "/dev/zero", "--frames", 3, status=1)
        self.assertEqual([f["frame"] for f in frames_of(doc)], [0, 1, 2])

    def test_truncated_data_chunk(self):
        # The header declares 3 frames of samples; 2.5 follow.
        cut = self.wav[:44 + 2 * (2 * FRAME + FRAME // 2)]
        path = self.work / "cut.wav"
        path.write_bytes(cut)
        declared, present = len(self.samples), 2 * (2 * FRAME + FRAME // 2)
        # (source, --allow-truncated, exit status, frames printed)
        cases = [("file", False, 2, 0), ("stdin", False, 2, 2), ("file", True, 0, 2), ("stdin", True, 0, 2)]
        for source, allow, status, printed in cases:
            with self.subTest(source=source, allow_truncated=allow):
                args = ["-"] if source == "stdin" else [path]
                args += ["--allow-truncated"] if allow else []
                stdin = cut if source == "stdin" else b""
                text = run("analyze", *args, stdin=stdin)
                self.assertEqual(text.status, status, text)
                rows = [row for _, rows in text_tables(text.out) for row in rows]
                self.assertEqual(len(rows), printed, text.out)
                if allow:
                    self.assertEqual(text.err, "")
                    self.assertIn(f"note: {'standard input' if source == 'stdin' else path}: the 'data' chunk is "
                                  f"cut short: it declares {declared} bytes, only {present} follow", text.out)
                    continue
                self.assertEqual(text.err.count("\n"), 1, text)
                self.assertIn(f"the 'data' chunk declares {declared} bytes, only {present} follow", text.err)
                if printed == 0:
                    self.assertEqual(text.out, "")
                doc = json.loads(run("analyze", *args, "--json", stdin=stdin).out)
                record = doc["files"][0]
                self.assertEqual((record["verdict"], doc["summary"]["exit_status"]), ("error", 2))
                self.assertIn("only", record["error"])
                self.assertEqual(len(record["frame_results"]), printed)
                self.assertEqual(record["frames"], printed, "the record counts the frames it printed")


class InputTests(WorkDir):
    """What the tool accepts around a WAV's chunks, file names that are not
    UTF-8, --plot never overwriting an input, and decoders kept quiet."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tone = cls.make("tone.wav", "--freq", 1000, "--seconds", 0.2)
        cls.wav = cls.tone.read_bytes()
        cls.reference = reference_frames(cls.tone)

    def test_bytes_around_the_chunks(self):
        samples = self.wav[44:]
        header = wav_header(1, 48000, len(samples))
        list_chunk = b"LIST" + struct.pack("<I", 12) + b"INFOjunk\0\0\0\0"
        id3 = b"ID3\x04\0\0\0\0\0\x10" + bytes(16)
        # (what, bytes, note expected, or None)
        cases = [
            ("an ID3 tag after the RIFF chunk", header + samples + id3, "26 bytes after the RIFF chunk are ignored"),
            ("a chunk after 'data' inside the RIFF chunk",
             wav_header(1, 48000, len(samples), riff_size=36 + len(samples) + len(list_chunk)) + samples + list_chunk,
             None),
            ("bytes after 'data' beyond a RIFF size left short",
             wav_header(1, 48000, len(samples), riff_size=36) + samples + id3,
             "26 bytes after the 'data' chunk are ignored"),
        ]
        for what, content, note in cases:
            with self.subTest(what):
                path = self.work / "chunks.wav"
                path.write_bytes(content)
                doc = analyze_json(self, path)
                self.assertEqual([without(f, "file") for f in frames_of(doc)], self.reference)
                self.assertEqual(doc["files"][0]["notes"], [f"{path}: {note}"] if note else [])
                if note:
                    self.assertIn(f"note: {path}: {note}", run("analyze", path).out)
                # On a pipe the same bytes read the same frames.
                piped = analyze_json(self, "-", stdin=content)
                self.assertEqual([without(f, "file") for f in frames_of(piped)], self.reference)

    def test_names_that_are_not_utf8(self):
        directory = os.fsencode(self.work)
        audio = directory + b"/caf\xe9 \xff\\.wav"
        picture = directory + b"/plot \xfe.svg"
        generate(self, audio, "--freq", 1000, "--seconds", 0.2)
        shown = str(self.work) + "/caf\\xE9 \\xFF\\\\.wav"
        for option in ("--json", "--jsonl", "--csv", None):
            with self.subTest(output=option):
                result = run("analyze", audio, *([option] if option else []), "--plot", picture)
                self.assertEqual((result.status, result.raw_err), (0, b""), result)
                out = result.raw_out.decode("utf-8")  # valid UTF-8, or this raises
                if option == "--json":
                    self.assertEqual(json.loads(out)["files"][0]["file"], shown)
                elif option == "--jsonl":
                    self.assertEqual({json.loads(line)["file"] for line in out.splitlines()[:-1]}, {shown})
                elif option == "--csv":
                    self.assertEqual({row["file"] for row in csv.DictReader(io.StringIO(out))}, {shown})
                else:
                    self.assertIn(f"input: {shown}: WAV", out)
                root = ET.parse(picture).getroot()
                self.assertIn(shown, root.find(f"{SVG}title").text)
        missing = run("analyze", directory + b"/absent \xff.wav")
        self.assertEqual(missing.status, 2)
        self.assertIn("absent \\xFF.wav: cannot open", missing.raw_err.decode("utf-8"))

    def test_plot_onto_an_input_is_refused(self):
        audio = self.work / "input.wav"
        audio.write_bytes(self.wav)
        (self.work / "link.wav").symlink_to(audio)
        os.link(audio, self.work / "hard.wav")
        for plot in (audio, f"{self.work}/./input.wav", self.work / "link.wav", self.work / "hard.wav"):
            with self.subTest(plot=plot):
                result = run("analyze", audio, "--plot", plot)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(result.out, "")
                self.assertEqual(result.err.count("\n"), 1, result)
                self.assertIn("is an input; it is not overwritten", result.err)
                self.assertEqual(audio.read_bytes(), self.wav)

    def test_decoder_chatter_never_reaches_stderr(self):
        # The MP3 decoder reports each resync on stderr as it skips the junk:
        # (arguments, exit status, the tool's own message)
        cases = [([], 1, None), (["--frames", 30], 2, "11 frames fit from offset 0 with hop 4096, 30 were asked for")]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run("analyze", DATA / "chatter.mp3", "--convert", *args)
                self.assertEqual(result.status, status, result)
                self.assertEqual(len(text_tables(result.out)[0][1]), 11, result)
                self.assertEqual(result.err, f"toneprobe: {DATA / 'chatter.mp3'}: {message}\n" if message else "")


class ErrorTests(WorkDir):
    """Every usage or input error: exit status 2, one line on stderr naming
    the file or option and the problem; nothing on stdout when it is found
    before the first frame, the frames already printed when found later.  A
    file with no frame to analyse is no error but a failing file."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make("short.wav", "--freq", 1000, "--seconds", 0.02)  # 960 samples
        cls.make("tone.wav", "--freq", 1000)
        cls.make("stereo.wav", "--freq", "1000,2000", "--seconds", 0.1)
        tone = sine(1000, 10000, 48000, FRAME)
        write_wav(cls.work / "float.wav", [[v / 32768 for v in tone]], 48000, "float32")
        write_wav(cls.work / "pcm24.wav", [tone], 48000, "pcm24")
        write_wav(cls.work / "pcm8.wav", [tone], 48000, "pcm8")
        (cls.work / "unreadable.wav").write_bytes((cls.work / "tone.wav").read_bytes())
        os.chmod(cls.work / "unreadable.wav", 0)
        flac = (DATA / "tone_1k_3k.flac").read_bytes()
        (cls.work / "cut.flac").write_bytes(flac[:len(flac) * 3 // 4])
        wav = (cls.work / "tone.wav").read_bytes()
        (cls.work / "cut.wav").write_bytes(wav[:20000])
        (cls.work / "plan.toml").write_text("[limits]\nmax_thd = -40\n")

    # (what goes wrong, arguments ({work} and {data} are directories), text
    #  the message must hold, standard input)
    CASES = [
        ("missing file", ["analyze", "{work}/absent.wav"], ["absent.wav", "No such file"]),
        ("unreadable file", ["analyze", "{work}/unreadable.wav"], ["unreadable.wav", "Permission denied"]),
        ("a directory", ["analyze", "{work}"], ["is a directory"]),
        ("not audio", ["analyze", "{data}/not_audio.wav"], ["not_audio.wav", "not a readable audio file"]),
        ("empty standard input", ["analyze", "-"], ["standard input", "empty"]),
        ("header cut after 8 bytes", ["analyze", "{data}/riff_only.wav"], ["riff_only.wav", "truncated header"]),
        ("header cut inside fmt", ["analyze", "{data}/truncated_fmt.wav"],
         ["truncated_fmt.wav", "truncated header", "'fmt '"]),
        ("no fmt chunk", ["analyze", "{data}/no_fmt_chunk.wav"], ["no_fmt_chunk.wav", "no 'fmt ' chunk"]),
        ("data size past the end", ["analyze", "{data}/data_size_exceeds_file.wav"],
         ["data_size_exceeds_file.wav", "header sizes exceed the file", "'data'", "100000", "128"]),
        ("RIFF size past the end", ["analyze", "{data}/riff_size_exceeds_file.wav"],
         ["riff_size_exceeds_file.wav", "header sizes exceed the file", "500000"]),
        ("zero-length data chunk", ["analyze", "{data}/empty_data.wav"], ["empty_data.wav", "data chunk is empty"]),
        ("fmt chunk too short", ["analyze", "{data}/short_fmt_chunk.wav"],
         ["short_fmt_chunk.wav", "14 bytes", "fewer than the 16"]),
        ("block alignment wrong", ["analyze", "{data}/bad_block_align.wav"],
         ["bad_block_align.wav", "block alignment of 4 bytes"]),
        ("no data chunk", ["analyze", "{data}/no_data_chunk.wav"], ["no_data_chunk.wav", "no 'data' chunk"]),
        ("no channels", ["analyze", "{data}/zero_channels.wav"], ["zero_channels.wav", "0 channels"]),
        ("data chunk cut short", ["analyze", "{work}/cut.wav"],
         ["cut.wav", "'data' chunk declares 96000 bytes, only 19956 follow"]),
        ("MP3 on a pipe", ["analyze", "-", "--convert"], ["standard input", "from a pipe only WAV"],
         "{data}/chatter.mp3"),
        ("float without --convert", ["analyze", "{work}/float.wav"], ["float.wav", "32-bit float", "--convert"]),
        ("24-bit without --convert", ["analyze", "{work}/pcm24.wav"], ["pcm24.wav", "24-bit", "--convert"]),
        ("8-bit without --convert", ["analyze", "{work}/pcm8.wav"], ["pcm8.wav", "8-bit", "--convert"]),
        ("channel out of range", ["analyze", "{work}/stereo.wav", "--channel", 2],
         ["stereo.wav", "2 channels", "no channel 2"]),
        ("more expectations than channels", ["analyze", "{work}/stereo.wav", "--channel", "all", "--expect",
                                             "1000,2000,3000"], ["stereo.wav", "3 frequencies for 2 analysed"]),
        ("unknown option", ["analyze", "--bogus"], ["--bogus"]),
        ("unknown command", ["analyse"], ["'analyse' is not a command"]),
        ("no command", [], ["subcommand is required"]),
        ("--expect not a number", ["analyze", "--expect", "abc"], ["--expect", "'abc'"]),
        ("--expect negative", ["analyze", "--expect", "-1000"], ["--expect", "'-1000'"]),
        ("--hop zero", ["analyze", "--hop", 0], ["--hop", "'0'"]),
        ("--offset past 64 bits", ["analyze", "--offset", 2 ** 64],
         ["--offset: '18446744073709551616' is not a whole number from 0 to 18446744073709551615"]),
        ("--skip negative", ["analyze", "--skip", -1], ["--skip", "'-1'"]),
        ("--low without --high", ["analyze", "--low", 5], ["--low requires --high"]),
        ("--low above --high", ["analyze", "--low", 9, "--high", 5], ["--low 9 must be below --high 5"]),
        ("--tolerance without --expect", ["analyze", "--tolerance", 2], ["--tolerance requires --expect"]),
        ("--tolerance not a tolerance", ["analyze", "--expect", 1000, "--tolerance", "2 kHz"], ["--tolerance"]),
        ("--level-dbfs the wrong way round", ["analyze", "--level-dbfs", "-3:-20"], ["--level-dbfs", "'-3:-20'"]),
        ("--max-thd-db not a number", ["analyze", "--max-thd-db", "x"], ["--max-thd-db", "'x'"]),
        ("--require zero", ["analyze", "--require", 0], ["--require", "'0'"]),
        ("--require above 100%", ["analyze", "--require", "101%"], ["--require", "'101%'"]),
        ("--json with --csv", ["analyze", "--json", "--csv"], ["--json excludes --csv"]),
        ("--jsonl with --json", ["analyze", "--jsonl", "--json"], ["excludes"]),
        ("--raw without its format", ["analyze", "--raw", "{work}/tone.wav"], ["--raw needs --rate and --channels"]),
        ("--rate without --raw", ["analyze", "--rate", 48000, "{work}/tone.wav"], ["--rate requires --raw"]),
        ("--raw with no channels", ["analyze", "--raw", "--rate", 48000, "--channels", 0, "{work}/tone.wav"],
         ["--channels", "'0'"]),
        ("standard input twice", ["analyze", "-", "-"], ["standard input (-) can be read only once"]),
        ("--jobs zero", ["analyze", "-j", 0], ["--jobs", "'0'"]),
        ("plot to standard output", ["analyze", "--plot", "-"], ["--plot needs a file name"]),
        ("plot of two inputs", ["analyze", "{work}/tone.wav", "{work}/stereo.wav", "--plot", "{work}/p.svg"],
         ["give one file"]),
        ("plot onto the input", ["analyze", "{work}/tone.wav", "--plot", "{work}/tone.wav"],
         ["tone.wav is an input"]),
        ("--save-failures onto a file", ["analyze", "--save-failures", "{work}/tone.wav"], ["not a directory"]),
        ("misspelt plan key", ["analyze", "--plan", "{work}/plan.toml"], ["plan.toml", "limits.max_thd"]),
        ("negative rate", ["generate", "--freq", 1000, "--rate", -48000, "{work}/g.wav"], ["--rate", "'-48000'"]),
        ("zero rate", ["generate", "--freq", 1000, "--rate", 0, "{work}/g.wav"], ["--rate", "'0'"]),
        ("frequency not a number", ["generate", "--freq", "1k", "{work}/g.wav"], ["--freq", "'1k'"]),
        ("frequency above half the rate", ["generate", "--freq", 3000, "--rate", 4096, "{work}/g.wav"],
         ["--freq 3000", "half the sample rate"]),
        ("frequencies and channels disagree", ["generate", "--freq", "1000,2000", "--channels", 3, "{work}/g.wav"],
         ["2 frequencies for 3 channels"]),
        ("amplitude above 16 bits", ["generate", "--freq", 1000, "--amplitude", 40000, "{work}/g.wav"],
         ["--amplitude", "'40000'"]),
        ("level above full scale", ["generate", "--freq", 1000, "--level-dbfs", 1, "{work}/g.wav"],
         ["--level-dbfs", "'1'"]),
        ("level with amplitude", ["generate", "--freq", 1000, "--level-dbfs", -3, "--amplitude", 5, "{work}/g.wav"],
         ["excludes"]),
        ("harmonic not N:DB", ["generate", "--freq", 1000, "--harmonic", 2, "{work}/g.wav"], ["--harmonic", "'2'"]),
        ("harmonic above the tone", ["generate", "--freq", 1000, "--harmonic", "2:3", "{work}/g.wav"],
         ["--harmonic", "'2:3'"]),
        ("noise above full scale", ["generate", "--freq", 1000, "--noise-dbfs", 3, "{work}/g.wav"],
         ["--noise-dbfs", "'3'"]),
        ("less than a sample", ["generate", "--freq", 1000, "--seconds", 0.00001, "{work}/g.wav"],
         ["less than one sample"]),
        ("generate into a missing directory", ["generate", "--freq", 1000, "{work}/absent/g.wav"],
         ["absent/g.wav", "cannot write"]),
        ("generate without an output", ["generate", "--freq", 1000], ["out is required"]),
    ]

    def test_each_error_is_one_line_and_status_2(self):
        for what, args, needles, *stdin in self.CASES:
            with self.subTest(what):
                if what == "unreadable file" and os.geteuid() == 0:
                    continue  # root reads files whatever their permissions
                args = [str(a).format(work=self.work, data=DATA) for a in args]
                feed = pathlib.Path(stdin[0].format(data=DATA)).read_bytes() if stdin else b""
                result = run(*args, stdin=feed)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(result.out, "", result)
                self.assertTrue(result.err.startswith("toneprobe: "), result)
                self.assertEqual(result.err.count("\n"), 1, result)
                self.assertTrue(result.err.endswith("\n"), result)
                for needle in needles:
                    self.assertIn(needle, result.err)

    # Errors found once frames have been printed: (what, arguments, frames
    # printed before the error, text the message must hold)
    MID_STREAM = [
        ("more frames than fit", ["{work}/tone.wav", "--frames", 12], 11, ["tone.wav", "11 frames fit", "12"]),
        ("plot frame not analysed", ["{work}/tone.wav", "--plot", "{work}/p.svg", "--plot-frame", 11], 11,
         ["--plot-frame 11", "11 frames analysed"]),
        ("plot into a missing directory", ["--plot", "{work}/absent/p.svg"], 1,
         ["absent/p.svg", "cannot write", "No such file"]),
        ("plot onto a directory", ["--plot", "{work}"], 1, ["cannot write", "Is a directory"]),
        ("FLAC cut short", ["{work}/cut.flac"], 0, ["cut.flac", "decoding failed after"]),
    ]

    def test_errors_found_mid_stream_follow_the_frames(self):
        for what, args, printed, needles in self.MID_STREAM:
            with self.subTest(what):
                args = [str(a).format(work=self.work, data=DATA) for a in args]
                result = run("analyze", *args)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(len([row for _, rows in text_tables(result.out) for row in rows]), printed, result)
                self.assertEqual(result.err.count("\n"), 1, result)
                for needle in needles:
                    self.assertIn(needle, result.err)
                doc = json.loads(run("analyze", *args, "--json").out)
                record = doc["files"][0]
                self.assertEqual((len(record["frame_results"]), record["verdict"]), (printed, "error"))
                self.assertEqual(record["error"], result.err[len("toneprobe: "):-1])
                self.assertEqual(record["frames"], printed, "the record counts the frames it printed")

    # (what, arguments, what the note must hold)
    NO_FRAMES = [
        ("fewer samples than a frame", ["{work}/short.wav"], ["960 samples per channel", "needs 4096"]),
        ("frame past the end", ["{work}/tone.wav", "--offset", 44000], ["48000 samples", "needs 48096"]),
        ("settling time past the end", ["{work}/tone.wav", "--skip", 2], ["48000 samples", "needs 100096"]),
        # The frame's end is past 2^64 - 1: said so, not wrapped around to a small number.
        ("frame past 2^64", ["{work}/tone.wav", "--offset", 2**64 - 4000], ["needs more than 18446744073709551615"]),
        ("frame ending at 2^64 - 1", ["{work}/tone.wav", "--offset", 2**64 - 4097],
         ["needs 18446744073709551615 from"]),
    ]

    def test_no_frames_is_a_failing_file(self):
        for what, args, needles in self.NO_FRAMES:
            with self.subTest(what):
                args = [str(a).format(work=self.work) for a in args]
                doc = analyze_json(self, *args, status=1)
                record = doc["files"][0]
                self.assertEqual((record["frames"], record["verdict"], record["reasons"]), (0, "fail", ["no_frames"]))
                self.assertEqual(len(record["notes"]), 1, record)
                for needle in needles:
                    self.assertIn(needle, record["notes"][0])
                text = run("analyze", *args)
                self.assertEqual((text.status, text.err), (1, ""), text)
                self.assertEqual(summary_line(text.out, args[0]), ("FAIL", 0, 0, ["no_frames"]))

    def test_failed_runs_leave_no_file_behind(self):
        cases = [
            ("plot of a frame not analysed", ["analyze", self.work / "tone.wav", "--plot", self.work / "never.svg",
                                              "--plot-frame", 11], self.work / "never.svg"),
            ("plot of a file that cannot be read", ["analyze", DATA / "empty_data.wav", "--plot",
                                                    self.work / "never2.svg"], self.work / "never2.svg"),
            ("generate with bad channels", ["generate", "--freq", "1000,2000", "--channels", 3,
                                            self.work / "never.wav"], self.work / "never.wav"),
            ("generate with a harmonic past Nyquist", ["generate", "--freq", 1000, "--harmonic", "24:-40",
                                                       self.work / "never2.wav"], self.work / "never2.wav"),
        ]
        for what, args, path in cases:
            with self.subTest(what):
                self.assertEqual(run(*args).status, 2)
                self.assertFalse(path.exists())


class BatchTests(WorkDir):
    """Several files in one run: a verdict per file, one overall, the exit
    status the worst of them, and -j giving the same output as one job."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = {
            "pass": cls.make("pass.wav", "--freq", 1000, "--seconds", 0.2),
            "pass2": cls.make("pass2.wav", "--freq", 1010, "--seconds", 0.3),
            "fail": cls.make("fail.wav", "--freq", 2000, "--seconds", 0.2),
            "silent": cls.make("silent.wav", "--freq", 1000, "--amplitude", 0, "--seconds", 0.1),
            "absent": cls.work / "absent.wav",
            "not_audio": DATA / "not_audio.wav",
        }

    # (inputs, exit status, verdict of each)
    CASES = [
        (["pass", "pass2"], 0, ["pass", "pass"]),
        (["pass", "fail"], 1, ["pass", "fail"]),
        (["silent", "fail"], 1, ["fail", "fail"]),
        (["pass", "absent"], 2, ["pass", "error"]),
        (["fail", "not_audio", "pass", "silent"], 2, ["fail", "error", "pass", "fail"]),
        (["absent", "not_audio"], 2, ["error", "error"]),
    ]

    def test_verdicts_summary_and_exit_status(self):
        for names, status, verdicts in self.CASES:
            with self.subTest(inputs=names):
                paths = [self.files[n] for n in names]
                result = run("analyze", *paths, "--expect", 1000, "--json")
                self.assertEqual(result.status, status, result)
                self.assertEqual(result.err.count("\n"), verdicts.count("error"), result)
                doc = json.loads(result.out)
                self.assertEqual([f["file"] for f in doc["files"]], [str(p) for p in paths])
                self.assertEqual([f["verdict"] for f in doc["files"]], verdicts)
                for record, verdict in zip(doc["files"], verdicts):
                    self.assertEqual(record["error"] is not None, verdict == "error")
                    if record["error"]:
                        self.assertIn(record["error"], result.err)
                self.assertEqual(doc["summary"], {
                    "files": len(names), "passed_files": verdicts.count("pass"),
                    "failed_files": verdicts.count("fail"), "error_files": verdicts.count("error"),
                    "verdict": "error" if status == 2 else "fail" if status == 1 else "pass", "exit_status": status})
                text = run("analyze", *paths, "--expect", 1000)
                self.assertEqual(text.status, status)
                for path, verdict, record in zip(paths, verdicts, doc["files"]):
                    if verdict == "error":
                        self.assertIn(f"error: {record['error']}", text.out.splitlines())
                    else:
                        self.assertEqual(summary_line(text.out, str(path))[:3],
                                         (verdict.replace("fail", "FAIL"), record["passed_frames"], record["frames"]))
                overall = f"overall: {'pass' if status == 0 else 'FAIL'}, {verdicts.count('pass')} of {len(names)} " \
                          f"files pass, {verdicts.count('fail')} fail, {verdicts.count('error')} could not be analysed"
                self.assertEqual(text.out.splitlines()[-1], overall)

    def test_jobs_give_the_same_output(self):
        names = ["fail", "pass2", "not_audio", "silent", "pass", "absent", "pass2"]
        paths = [self.files[n] for n in names]
        for option in ("--json", "--jsonl", "--csv", None):
            with self.subTest(output=option):
                args = [*paths, "--expect", 1000, *([option] if option else [])]
                one = run("analyze", *args, "-j", 1)
                self.assertEqual(one.status, 2)
                for jobs in (2, 4):
                    many = run("analyze", *args, "-j", jobs)
                    self.assertEqual((many.status, many.raw_out), (one.status, one.raw_out), f"-j {jobs}")
                    self.assertEqual(sorted(many.err.splitlines()), sorted(one.err.splitlines()))

    def test_per_channel_expectations_across_files(self):
        right = generate(self, self.work / "right.wav", "--freq", "1000,1500", "--seconds", 0.1)
        swapped = generate(self, self.work / "swapped.wav", "--freq", "1500,1000", "--seconds", 0.1)
        for jobs in (1, 2):
            with self.subTest(jobs=jobs):
                doc = analyze_json(self, right, swapped, "--channel", "all", "--expect", "1000,1500", "-j", jobs,
                                   status=1)
                self.assertEqual([f["verdict"] for f in doc["files"]], ["pass", "fail"])
                self.assertEqual([[c["verdict"] for c in f["channels"]] for f in doc["files"]],
                                 [["pass", "pass"], ["fail", "fail"]])
                self.assertEqual([(f["channel"], f["reasons"]) for f in frames_of(doc, 1)],
                                 [(0, ["frequency"]), (1, ["frequency"])])

    def test_one_frame_stream_per_file_in_order(self):
        paths = [self.files[n] for n in ("pass2", "fail", "pass")]
        lines = analyze_jsonl(self, *paths, "--expect", 1000, "-j", 3, status=1)
        types = [(line["type"], line.get("file")) for line in lines]
        expected = []
        for path, frames in zip(paths, (3, 2, 2)):
            expected += [("file_start", str(path))] + [("frame", str(path))] * frames + [("file", str(path))]
        self.assertEqual(types, expected + [("summary", None)])


class PlanTests(WorkDir):
    """Test plans in TOML or JSON: per-device limits and per-channel tones,
    overridden by the command line, and misspelt keys refused by name."""

    TOML = """\
device = "phone speaker"
require = "all"

[limits]
max_thd_db = -30
min_snr_db = 40
level_dbfs = [-20, -3]

[[channel]]
index = 0
expect = 1000

[[channel]]
index = 1
expect = 1500
tolerance = "1%"
"""
    JSON = {"device": "phone speaker", "require": "all",
            "limits": {"max_thd_db": -30, "min_snr_db": 40, "level_dbfs": [-20, -3]},
            "channel": [{"index": 0, "expect": 1000}, {"index": 1, "expect": 1500, "tolerance": "1%"}]}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Channel 1 is 10 Hz off its 1500 Hz: within 1%, not within 5 Hz.
        cls.audio = cls.make("pair.wav", "--freq", "1000,1510", "--level-dbfs", -10, "--harmonic", "2:-40",
                             "--seconds", 0.2)
        cls.toml = cls.work / "speaker.toml"
        cls.toml.write_text(cls.TOML)
        cls.json = cls.work / "speaker.json"
        cls.json.write_text(json.dumps(cls.JSON))

    def test_toml_and_json_plans_agree(self):
        for option in ("--json", None):
            with self.subTest(output=option):
                from_toml = run("analyze", "--plan", self.toml, self.audio, *([option] if option else []))
                from_json = run("analyze", "--plan", self.json, self.audio, *([option] if option else []))
                self.assertEqual(from_toml.status, 0, from_toml)
                self.assertEqual((from_json.status, from_json.raw_out), (0, from_toml.raw_out))
        doc = analyze_json(self, "--plan", self.toml, self.audio)
        info = input_of(doc)
        self.assertEqual(info["device"], "phone speaker")
        self.assertEqual(info["require_percent"], 100)
        limits = [(c["channel"], c["expect_hz"], c["tolerance"], c["max_thd_db"], c["min_snr_db"],
                   c["level_min_dbfs"], c["level_max_dbfs"]) for c in info["analysed_channels"]]
        self.assertEqual(limits, [(0, 1000, None, -30, 40, -20, -3),
                                  (1, 1500, {"value": 1, "unit": "%"}, -30, 40, -20, -3)])
        self.assertIn("device: phone speaker", run("analyze", "--plan", self.toml, self.audio).out.splitlines())

    # Changes to channel 1's table: (replacement, exit status, reasons of channel 0's and channel 1's frames)
    PER_CHANNEL = [
        ('tolerance = "1%"', 0, [], []),
        ("tolerance = 5", 1, [], ["frequency_tolerance"]),
        ('tolerance = "1%"\nmax_thd_db = -45', 1, [], ["thd"]),
        ('expect = 1600\ntolerance = "1%"', 1, [], ["frequency", "frequency_tolerance"]),
    ]

    def test_per_channel_tones_and_limits(self):
        for replacement, status, reasons0, reasons1 in self.PER_CHANNEL:
            with self.subTest(channel_1=replacement):
                plan = self.work / "variant.toml"
                text = self.TOML.replace('tolerance = "1%"', replacement)
                if replacement.startswith("expect"):
                    text = text.replace("expect = 1500\n", "")
                plan.write_text(text)
                doc = analyze_json(self, "--plan", plan, self.audio, status=status)
                for frame in frames_of(doc):
                    self.assertEqual(frame["reasons"], reasons1 if frame["channel"] else reasons0, frame)
                self.assertEqual([c["verdict"] for c in doc["files"][0]["channels"]],
                                 ["pass", "fail" if reasons1 else "pass"])

    # Command-line options over the plan: (options, exit status, analysed channels, per channel a field
    # and its value, reasons of channel 0's and channel 1's frames)
    OVERRIDES = [
        (["--max-thd-db", -45], 1, [0, 1], ("max_thd_db", -45), [["thd"], ["thd"]]),
        # Channel 1's plan tolerance of 1% now applies around 2000 Hz.
        (["--expect", 2000], 1, [0, 1], ("expect_hz", 2000), [["frequency"], ["frequency", "frequency_tolerance"]]),
        (["--level-dbfs", "-12:-11"], 1, [0, 1], ("level_min_dbfs", -12), [["level"], ["level"]]),
        (["--channel", 0], 0, [0], ("expect_hz", 1000), [[]]),
        (["--min-level", -5], 1, [0, 1], ("min_level_dbfs", -5), [["silent"], ["silent"]]),
    ]

    def test_the_command_line_overrides_the_plan(self):
        for options, status, channels, (field, value), reasons in self.OVERRIDES:
            with self.subTest(options=options):
                doc = analyze_json(self, "--plan", self.toml, self.audio, *options, status=status)
                analysed = input_of(doc)["analysed_channels"]
                self.assertEqual([c["channel"] for c in analysed], channels)
                self.assertEqual({c[field] for c in analysed}, {value})
                for frame in frames_of(doc):
                    self.assertEqual(frame["reasons"], reasons[frame["channel"]], frame)

    def test_selection_and_requirement_from_the_plan(self):
        plan = self.work / "selection.toml"
        plan.write_text('hop = 2048\nframes = 3\nrequire = 50\nchannels = "all"\n[limits]\nmax_thd_db = -45\n')
        doc = analyze_json(self, "--plan", plan, self.audio, status=1)
        self.assertEqual([(f["frame"], f["channel"], f["start_sample"]) for f in frames_of(doc)],
                         [(i, c, i * 2048) for i in range(3) for c in (0, 1)])
        self.assertEqual(input_of(doc)["require_percent"], 50)
        # THD -40 fails -45 in every frame: even 50% is not reached; a wider limit passes.
        self.assertEqual(analyze_json(self, "--plan", plan, self.audio, "--max-thd-db", -35)["files"][0]["verdict"],
                         "pass")

    # (file name, content, text the one-line message must hold)
    BAD_PLANS = [
        ("top.toml", "devise = 'x'\n", ["top.toml", "devise", "unknown setting"]),
        ("limits.toml", "[limits]\nmax_thd = -40\n", ["limits.max_thd", "unknown setting"]),
        ("channel.toml", "[[channel]]\nindex = 0\nexpct = 1000\n", ["channel[0].expct", "unknown setting"]),
        ("limits.json", '{"limits": {"min_snr": 3}}', ["limits.json", "limits.min_snr", "unknown setting"]),
        ("type.toml", "[limits]\nmax_thd_db = 'low'\n", ["limits.max_thd_db", "must be a number"]),
        ("half.toml", "[limits]\nlow = 5\n", ["low and high go together"]),
        ("syntax.toml", "x = = 1\n", ["syntax.toml", "line 1", "not valid TOML"]),
        ("syntax.json", "{\"limits\": ", ["syntax.json", "not valid JSON"]),
        # A key given twice is refused at any depth, in JSON as in TOML, never the last one taken.
        ("twice.json", '{"skip": 1, "skip": 2}', ["twice.json", "skip: given twice"]),
        ("twice-limits.json", '{"limits": {"max_thd_db": -40, "min_snr_db": 3, "max_thd_db": -20}}',
         ["limits.max_thd_db: given twice"]),
        ("twice-channel.json", '{"channel": [{"index": 0}, {"index": 1, "expect": 1000, "expect": 1500}]}',
         ["channel[1].expect: given twice"]),
        ("twice.toml", "[limits]\nmax_thd_db = -40\nmax_thd_db = -20\n", ["twice.toml", "not valid TOML"]),
        ("absent.toml", None, ["absent.toml", "cannot open the test plan"]),
    ]

    def test_bad_plans_are_refused_by_name(self):
        for name, content, needles in self.BAD_PLANS:
            with self.subTest(plan=name):
                path = self.work / name
                if content is not None:
                    path.write_text(content)
                result = run("analyze", "--plan", path, self.audio)
                self.assertEqual((result.status, result.out), (2, ""), result)
                self.assertEqual(result.err.count("\n"), 1, result)
                for needle in needles:
                    self.assertIn(needle, result.err)

    def test_a_plan_is_named_by_its_file(self):
        # "-" is not standard input here: that may carry the audio.
        result = run("analyze", "--plan", "-", self.audio, stdin=b"[limits]\nmax_thd_db = -40\n")
        self.assertEqual((result.status, result.out), (2, ""), result)
        self.assertEqual(result.err, "toneprobe: --plan needs a file name; standard input is not read as a plan\n")


class SaveFailuresTests(WorkDir):
    """--save-failures DIR keeps each failing frame's audio, spectrum and
    JSON, and nothing for frames that pass."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tones = [sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME),
                     sine(1500, 8000, 48000, 4 * FRAME)]
        cls.two_tones = write_wav(cls.work / "two_tones.wav", cls.tones, 48000)
        cls.samples, _ = read_wav_samples(cls.two_tones)

    def saved(self, directory):
        return sorted(p.name for p in directory.iterdir())

    def check_saved_frame(self, directory, stem, frame):
        channel, index = frame["channel"], frame["frame"]
        base = directory / f"{stem}-ch{channel}-frame{index}"
        values, shape = read_wav_samples(base.with_suffix(".wav"))
        self.assertEqual(shape, (1, 48000, 2, FRAME))
        start = frame["start_sample"]
        self.assertEqual(values, self.samples[start * 2 + channel:(start + FRAME) * 2:2], "the frame's own samples")
        root = ET.parse(base.with_suffix(".svg")).getroot()
        self.assertEqual(root.tag, f"{SVG}svg")
        self.assertEqual(int(root.find(f".//{SVG}g[@id='fundamental']").get("data-bin")), frame["bin"])
        record = json.loads(base.with_suffix(".json").read_text())
        self.assertEqual(record["schema_version"], 4)
        self.assertEqual(record["frame"], frame)

    def test_failing_frames_are_kept(self):
        # (arguments, the frames that fail as (channel, frame))
        cases = [
            (["--expect", 1000], [(0, 2), (0, 3)]),
            (["--channel", 1, "--expect", 1000], [(1, 0), (1, 1), (1, 2), (1, 3)]),
            (["--channel", "all", "--expect", "1000,1500"], [(0, 2), (0, 3)]),
            (["--channel", "all", "--expect", "1000,1500", "--level-dbfs", "-11:0"], [(0, 2), (0, 3), (1, 0), (1, 1),
                                                                                      (1, 2), (1, 3)]),
        ]
        for n, (args, failing) in enumerate(cases):
            with self.subTest(args=args):
                directory = self.work / f"saved{n}"
                doc = analyze_json(self, self.two_tones, *args, "--save-failures", directory, status=1)
                failed = [f for f in frames_of(doc) if f["verdict"] == "fail"]
                self.assertEqual(sorted((f["channel"], f["frame"]) for f in failed), failing)
                self.assertEqual(self.saved(directory),
                                 sorted(f"two_tones-ch{c}-frame{i}{ext}" for c, i in failing
                                        for ext in (".json", ".svg", ".wav")))
                self.assertEqual(doc["files"][0]["saved_frames"], len(failing))
                for frame in failed:
                    self.check_saved_frame(directory, "two_tones", frame)

    def test_passing_frames_leave_nothing(self):
        directory = self.work / "nothing"
        doc = analyze_json(self, self.two_tones, "--channel", 1, "--expect", 1500, "--save-failures", directory)
        self.assertEqual(doc["files"][0]["verdict"], "pass")
        self.assertEqual(self.saved(directory), [])
        self.assertNotIn("saved_frames", doc["files"][0])

    def test_save_limit_caps_the_frames_kept(self):
        directory = self.work / "capped"
        doc = analyze_json(self, self.two_tones, "--channel", 1, "--expect", 1000, "--save-failures", directory,
                           "--save-limit", 2, status=1)
        self.assertEqual(self.saved(directory), sorted(f"two_tones-ch1-frame{i}{ext}" for i in (0, 1)
                                                       for ext in (".json", ".svg", ".wav")))
        record = doc["files"][0]
        self.assertEqual(record["saved_frames"], 2)
        self.assertEqual(len(record["notes"]), 1)
        self.assertIn("kept the first 2 failing frames", record["notes"][0])
        text = run("analyze", self.two_tones, "--channel", 1, "--expect", 1000, "--save-failures", directory,
                   "--save-limit", 2)
        self.assertIn(f"note: {record['notes'][0]}", text.out.splitlines())

    def test_a_batch_keeps_each_files_frames_apart(self):
        directory = self.work / "batch"
        other = generate(self, self.work / "other.wav", "--freq", 3000, "--seconds", 0.1)
        analyze_json(self, self.two_tones, other, "--expect", 3000, "--save-failures", directory, status=1)
        self.assertEqual(self.saved(directory), sorted(f"1-two_tones-ch0-frame{i}{ext}" for i in (0, 1)
                                                       for ext in (".json", ".svg", ".wav")))

    def test_an_input_is_never_overwritten(self):
        directory = self.work / "inputs"
        directory.mkdir()
        first, second = directory / "x.wav", directory / "1-x-ch0-frame0.wav"  # the name x's frame 0 is saved as
        for path in (first, second):
            path.write_bytes(self.two_tones.read_bytes())
        result = run("analyze", first, second, "--expect", 2000, "--save-failures", directory)
        self.assertEqual(result.status, 2, result)
        self.assertEqual(result.err.count("\n"), 1, result)
        self.assertIn("1-x-ch0-frame0.wav is an input; it is not overwritten", result.err)
        self.assertEqual(second.read_bytes(), self.two_tones.read_bytes())

    def test_non_utf8_names_are_saved_under_plain_names(self):
        directory = self.work / "plain"
        audio = os.fsencode(self.work) + b"/tw\xf6 tones.wav"
        pathlib.Path(os.fsdecode(audio)).write_bytes(self.two_tones.read_bytes())
        doc = analyze_json(self, audio, "--expect", 1000, "--save-failures", directory, status=1)
        self.assertEqual(self.saved(directory), sorted(f"tw__tones-ch0-frame{i}{ext}" for i in (2, 3)
                                                       for ext in (".json", ".svg", ".wav")))
        record = json.loads((directory / "tw__tones-ch0-frame2.json").read_text(encoding="utf-8"))
        self.assertEqual(record["frame"], frames_of(doc)[2])
        ET.parse(directory / "tw__tones-ch0-frame2.svg")


class GenerateTests(WorkDir):
    """generate refuses what a WAV file cannot hold and harmonics it cannot
    sample, and writes raw PCM."""

    LIMIT = 1 << 20  # bytes a file may grow to here, so that a missed refusal cannot fill the disk

    # (arguments, refused for its length)
    LENGTHS = [
        (["--seconds", 44739.25], True),  # 2147484000 samples: past the 2147483629 a WAV holds
        (["--seconds", 44739.24], False),  # fits: only the test's own file size limit stops it
        (["--seconds", 22369.63, "--channels", 2], True),
        (["--seconds", 22369.62, "--channels", 2], False),
        (["--seconds", 1e7], True),
        (["--seconds", 44739.25, "--raw"], False),  # raw PCM has no header to overflow
    ]

    def test_lengths_a_wav_cannot_hold_are_refused(self):
        for args, refused in self.LENGTHS:
            with self.subTest(args=args):
                path = self.work / "long.wav"
                result = run("generate", "--freq", 1000, *args, path, limit_file_size=self.LIMIT)
                self.assertEqual((result.status, result.out), (2, ""), result)
                self.assertEqual(result.err.count("\n"), 1, result)
                if refused:
                    self.assertIn("a 16-bit WAV file holds at most", result.err)
                else:
                    self.assertIn("File too large", result.err)
                self.assertFalse(path.exists(), "nothing is left behind")

    # (generate arguments, refused, text the message must hold)
    HARMONICS = [
        (["--freq", 1000, "--harmonic", "24:-40"], True, ["harmonic 24 of 1000 Hz", "24000 Hz"]),
        (["--freq", 1000, "--harmonic", "23:-40"], False, []),
        (["--freq", 1000, "--rate", 8000, "--harmonic", "4:-40"], True, ["4000 Hz"]),
        (["--freq", 1000, "--rate", 8000, "--harmonic", "2:-40,3:-40"], False, []),
        (["--freq", "1000,5000", "--harmonic", "5:-40"], True, ["harmonic 5 of 5000 Hz", "25000 Hz"]),
    ]

    def test_harmonics_at_or_above_nyquist_are_refused(self):
        for args, refused, needles in self.HARMONICS:
            with self.subTest(args=args):
                path = self.work / "harmonics.wav"
                result = run("generate", *args, "--seconds", 0.1, path)
                self.assertEqual(result.status, 2 if refused else 0, result)
                self.assertEqual(path.exists(), not refused)
                for needle in needles:
                    self.assertIn(needle, result.err)
                path.unlink(missing_ok=True)

    def test_raw_output(self):
        args = ["--freq", "1000,3000", "--harmonic", "2:-30", "--noise-dbfs", -70, "--seconds", 0.2]
        wav = generate(self, self.work / "signal.wav", *args)
        raw = generate(self, self.work / "signal.raw", *args, "--raw")
        self.assertEqual(raw.read_bytes(), wav.read_bytes()[44:], "raw PCM is the WAV's samples")
        piped = run("generate", *args, "--raw", "-")
        self.assertEqual((piped.status, piped.raw_out), (0, raw.read_bytes()))
        as_wav = frames_of(analyze_json(self, wav, "--channel", "all"))
        as_raw = frames_of(analyze_json(self, "--raw", "--rate", 48000, "--channels", 2, raw, "--channel", "all"))
        self.assertEqual([without(f, "file") for f in as_raw], [without(f, "file") for f in as_wav])

    def test_the_same_seed_gives_the_same_noise(self):
        args = ["--freq", 1000, "--noise-dbfs", -40, "--seconds", 0.05]
        first = run("generate", *args, "--seed", 9, "-").raw_out
        self.assertEqual(run("generate", *args, "--seed", 9, "-").raw_out, first)
        self.assertNotEqual(run("generate", *args, "--seed", 10, "-").raw_out, first)


class PlotTests(WorkDir):
    """--plot writes an SVG of one frame's power spectrum with the
    fundamental and harmonics marked where the spectrum has them: the
    library's bin k (DC included), the same as the frame's row."""

    def plot(self, audio, name, *args, status=0):
        svg = self.work / name
        result = run("analyze", audio, "--json", "--plot", svg, *args)
        self.assertEqual(result.status, status, result)
        return json.loads(result.out), ET.parse(svg).getroot()

    @staticmethod
    def spectrum_points(root):
        polyline = root.find(f".//{SVG}polyline[@id='spectrum']")
        return [tuple(map(float, p.split(","))) for p in polyline.get("points").split()]

    @staticmethod
    def marker(root, marker_id):
        return root.find(f".//{SVG}g[@id='{marker_id}']")

    @staticmethod
    def notes(root):
        return " ".join("".join(t.itertext()) for t in root.find(f".//{SVG}g[@id='notes']"))

    # (rate, tone Hz, markers expected on the picture as (id, bin), ids expected to be absent)
    CASES = [
        (48000, 1000, [("fundamental", 85), ("harmonic-2", 170), ("harmonic-3", 255)], []),
        (48000, 15000, [("fundamental", 1280)], ["harmonic-2", "harmonic-3"]),
        (4096, 1000, [("fundamental", 1000), ("harmonic-2", 2000)], ["harmonic-3"]),
    ]

    def test_markers_sit_on_the_spectrum(self):
        for rate, hz, present, absent in self.CASES:
            with self.subTest(rate=rate, hz=hz):
                audio = generate(self, self.work / f"plot_{rate}_{hz}.wav", "--freq", hz, "--rate", rate)
                doc, root = self.plot(audio, f"plot_{rate}_{hz}.svg")
                self.assertEqual(root.tag, f"{SVG}svg")
                self.assertIn(audio.name, root.find(f"{SVG}title").text)
                points = self.spectrum_points(root)
                self.assertEqual(len(points), 2048)
                xs = [x for x, _ in points]
                self.assertEqual(xs, sorted(xs), "frequency grows to the right")
                for marker_id, bin_ in present:
                    group = self.marker(root, marker_id)
                    self.assertIsNotNone(group, marker_id)
                    self.assertEqual(int(group.get("data-bin")), bin_)
                    self.assertAlmostEqual(float(group.get("data-hz")), bin_ * rate / FRAME, places=2)
                    circle = group.find(f"{SVG}circle")
                    self.assertEqual((float(circle.get("cx")), float(circle.get("cy"))), points[bin_])
                    label = root.find(f".//{SVG}g[@id='{marker_id}-label']")
                    self.assertIn(f"(bin {bin_})", "".join(label.itertext()))
                # The fundamental is the highest point: the smallest y.
                fundamental_y = points[present[0][1]][1]
                self.assertEqual(fundamental_y, min(y for _, y in points))
                # The picture's bin and power are the frame row's.
                frame = frames_of(doc)[0]
                self.assertEqual(int(self.marker(root, "fundamental").get("data-bin")), frame["bin"])
                self.assertEqual(int(self.marker(root, "fundamental").get("data-power")),
                                 frame["fundamental_power"])
                for marker_id in absent:
                    self.assertIsNone(self.marker(root, marker_id))
                if absent:
                    self.assertIn("beyond bin 2047", self.notes(root))

    def test_plot_frame_picks_the_frame(self):
        samples = sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME)
        audio = write_wav(self.work / "two_tones.wav", [samples], 48000)
        for frame, bin_ in ((0, 85), (1, 85), (2, 256), (3, 256)):
            with self.subTest(frame=frame):
                doc, root = self.plot(audio, f"frame{frame}.svg", "--plot-frame", frame)
                self.assertIn(f"frame {frame}", root.find(f"{SVG}title").text)
                self.assertEqual(int(self.marker(root, "fundamental").get("data-bin")), bin_)
                self.assertEqual(frames_of(doc)[frame]["bin"], bin_)

    def test_a_frame_whose_strongest_bin_is_dc(self):
        # Ten samples at -32768 where the window is zero, the rest 0: after the mean (-80) is removed
        # the DC bin is the strongest, so ApplyFFT256's k is 0, in the row and the picture alike.
        audio = write_wav(self.work / "dc.wav", [[-32768] * 10 + [0] * (FRAME - 10)], 48000)
        doc, root = self.plot(audio, "dc.svg", status=1)
        frame = frames_of(doc)[0]
        self.assertEqual((frame["bin"], frame["fundamental_hz"], frame["second_hz"], frame["third_hz"]), (0, 0, 0, 0))
        self.assertEqual((frame["fundamental_power"], frame["second_power"], frame["third_power"]), (1521, 1521, 1521))
        self.assertIsNone(self.marker(root, "fundamental"))
        self.assertIn("strongest bin is the DC bin (0)", self.notes(root))

    def test_file_names_are_escaped(self):
        audio = generate(self, self.work / "a&b <c>.wav", "--freq", 1000, "--seconds", 0.1)
        _, root = self.plot(audio, "escaped.svg", "--frames", 1)
        self.assertIn("a&b <c>.wav", root.find(f"{SVG}title").text)


class OutputSafetyTests(WorkDir):
    """No output replaces an input, by whatever path it is named (standard
    input and the plan are inputs too), nor anything but a regular file;
    and a write that fails leaves what was there, with no temporary file."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wav = cls.make("tone.wav", "--freq", 1000, "--seconds", 0.2).read_bytes()
        cls.plan = "[limits]\nmax_thd_db = -40\n"

    def scratch(self, name):
        directory = self.work / name
        directory.mkdir()
        return directory

    def assert_one_line_error(self, result, *needles):
        self.assertEqual(result.status, 2, result)
        self.assertEqual(result.err.count("\n"), 1, result)
        for needle in needles:
            self.assertIn(needle, result.err)

    def test_an_input_is_never_written_over(self):
        # (what, files made in a directory of the case's own (bytes, or the
        #  name a symbolic link points to), arguments, the file given as
        #  standard input, the message's text); {d} is that directory,
        #  {tone} a 1 kHz tone.  Nothing in the directory may change.
        cases = [
            ("standard input's file as --plot", {"in.wav": self.wav}, ["analyze", "-", "--plot", "{d}/in.wav"],
             "in.wav", ["in.wav is an input; it is not overwritten"]),
            ("a link to standard input's file as --plot", {"in.wav": self.wav, "link.svg": "in.wav"},
             ["analyze", "-", "--plot", "{d}/link.svg"], "in.wav", ["link.svg is an input"]),
            ("the plan as --plot", {"plan.toml": self.plan.encode()},
             ["analyze", "{tone}", "--plan", "{d}/plan.toml", "--plot", "{d}/plan.toml"], None,
             ["plan.toml is an input"]),
            ("standard input's file among --save-failures' names", {"stdin-ch0-frame0.wav": self.wav},
             ["analyze", "-", "--expect", 2000, "--save-failures", "{d}"], "stdin-ch0-frame0.wav",
             ["stdin-ch0-frame0.wav is an input; it is not overwritten"]),
            ("the plan among --save-failures' names", {"tone-ch0-frame0.json": b'{"limits": {"max_thd_db": -40}}'},
             ["analyze", "{tone}", "--expect", 2000, "--plan", "{d}/tone-ch0-frame0.json", "--save-failures", "{d}"],
             None, ["tone-ch0-frame0.json is an input"]),
        ]
        for n, (what, files, args, stdin, needles) in enumerate(cases):
            with self.subTest(what):
                directory = self.scratch(f"inputs{n}")
                for name, content in files.items():
                    if isinstance(content, str):
                        (directory / name).symlink_to(directory / content)
                    else:
                        (directory / name).write_bytes(content)
                before = {p.name: (p.is_symlink(), p.read_bytes()) for p in directory.iterdir()}
                args = [str(a).format(d=directory, tone=self.work / "tone.wav") for a in args]
                result = run(*args, stdin=directory / stdin if stdin else b"")
                self.assert_one_line_error(result, *needles)
                self.assertEqual({p.name: (p.is_symlink(), p.read_bytes()) for p in directory.iterdir()}, before)

    @staticmethod
    def make_device(path):
        """A node of the device /dev/full is (writes fail with ENOSPC), of
        the test's own, so that a tool that deletes it deletes no system file."""
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 7))

    # (what, how the target is made, text the message must hold)
    TARGETS = [
        ("a character device", make_device.__func__, "it is a character device, not a regular file"),
        ("a FIFO", os.mkfifo, "it is a FIFO, not a regular file"),
        ("a directory", os.mkdir, "Is a directory"),
        ("a link to a regular file", lambda p: (p.with_name("kept.txt").write_text("kept"),
                                                p.symlink_to(p.with_name("kept.txt"))),
         "it is a symbolic link, which is left as it is"),
        ("a dangling link", lambda p: p.symlink_to(p.with_name("nothing")),
         "it is a symbolic link, which is left as it is"),
    ]

    def test_only_a_regular_file_or_a_new_path_is_written(self):
        commands = [("generate", ["generate", "--freq", 1000, "--seconds", 0.1]),
                    ("--plot", ["analyze", self.work / "tone.wav", "--plot"])]
        for n, (what, make, needle) in enumerate(self.TARGETS):
            for command, args in commands:
                with self.subTest(what, command=command):
                    directory = self.scratch(f"target{n}-{command.strip('-')}")
                    target = directory / "out"
                    try:
                        make(target)
                    except PermissionError:
                        self.skipTest(f"{what} cannot be made here")
                    before = {p.name: (os.lstat(p).st_mode, os.lstat(p).st_ino) for p in directory.iterdir()}
                    result = run(*args, target)
                    self.assert_one_line_error(result, "out: cannot write", needle)
                    self.assertEqual({p.name: (os.lstat(p).st_mode, os.lstat(p).st_ino) for p in directory.iterdir()},
                                     before)
                    if (directory / "kept.txt").exists():
                        self.assertEqual((directory / "kept.txt").read_text(), "kept")

    def test_a_failed_write_keeps_what_was_there(self):
        # Files may not grow past 4096 bytes here, as on a disk that is
        # full: every write below fails with EFBIG.
        saved = self.scratch("saved")
        (saved / "tone-ch0-frame0.wav").write_text("an earlier run's frame")
        cases = [
            ("generate", ["generate", "--freq", 1000, "--seconds", 1], self.work / "failed.wav"),
            ("--plot", ["analyze", self.work / "tone.wav", "--plot"], self.work / "failed.svg"),
            ("--save-failures", ["analyze", self.work / "tone.wav", "--expect", 2000, "--save-failures", saved],
             saved / "tone-ch0-frame0.wav"),
        ]
        for what, args, target in cases:
            with self.subTest(what):
                if not target.exists():
                    target.write_text("an earlier file")
                before = target.read_bytes()
                listing = sorted(target.parent.iterdir())
                result = run(*args, *([] if target.parent == saved else [target]), limit_file_size=4096)
                self.assert_one_line_error(result, f"{target}: cannot write", "File too large")
                self.assertEqual(target.read_bytes(), before)
                self.assertEqual(sorted(target.parent.iterdir()), listing, "no temporary file is left")

    def test_what_the_user_may_not_write_is_refused_for_what_it_is(self):
        # Written in place, a file its owner made read-only could not
        # change; renamed over, it could in any directory the user may
        # write.  A writable file in a read-only directory cannot be
        # replaced, and the message says it is the directory.  Root may
        # write anything, so the tool runs as nobody then.
        user = {"user": 65534, "group": 65534, "extra_groups": []} if os.geteuid() == 0 else {}
        # (what, the directory's mode, the file's mode, text the message must hold)
        cases = [("a read-only file", 0o777, 0o444, ": Permission denied"),
                 ("a read-only directory", 0o555, 0o666, "a file beside it: Permission denied")]
        commands = [("generate", ["generate", "--freq", 1000, "--seconds", 0.1]), ("plot", ["analyze", "--plot"])]
        for what, directory_mode, file_mode, needle in cases:
            for command, args in commands:
                with self.subTest(what, command=command), tempfile.TemporaryDirectory(prefix="toneprobe-cli-") as name:
                    directory = pathlib.Path(name)
                    tone = directory / "tone.wav"
                    tone.write_bytes(self.wav)
                    target = directory / "kept"
                    target.write_text("kept")
                    target.chmod(file_mode)
                    directory.chmod(directory_mode)
                    listing = sorted(directory.iterdir())
                    args = [*args[:1], *([tone] if command == "plot" else []), *args[1:]]
                    completed = subprocess.run([TOOL, *map(str, args), str(target)], capture_output=True, text=True,
                                               timeout=60, **user)
                    directory.chmod(0o700)
                    self.assertEqual((completed.returncode, completed.stderr.count("\n")), (2, 1), completed)
                    self.assertIn(f"{target}: cannot write", completed.stderr)
                    self.assertIn(needle, completed.stderr)
                    self.assertEqual(target.read_text(), "kept")
                    self.assertEqual(sorted(directory.iterdir()), listing, "no temporary file is left")

    def test_a_signal_that_ends_the_tool_leaves_no_temporary_file(self):
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
            with self.subTest(name):
                directory = self.scratch(f"signal-{name}")
                target = directory / "long.wav"
                target.write_text("an earlier file")

                def limit():
                    # As a terminal's Ctrl-C finds it, and never more than 64 MB.
                    signal.signal(signal.SIGINT, signal.SIG_DFL)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 26, 1 << 26))

                tool = subprocess.Popen([TOOL, "generate", "--freq", "1000", "--noise-dbfs", "-60", "--seconds",
                                         "20000", str(target)], stdout=subprocess.DEVNULL, preexec_fn=limit)
                try:
                    deadline = time.monotonic() + 20
                    while not any(p.name.endswith(".tmp") and p.stat().st_size > 65536 for p in directory.iterdir()):
                        self.assertLess(time.monotonic(), deadline, "the temporary file grows")
                        self.assertIsNone(tool.poll(), "the tool still writes")
                        time.sleep(0.001)
                    tool.send_signal(getattr(signal, name))
                    tool.wait(timeout=20)
                finally:
                    tool.kill()
                self.assertEqual(tool.returncode, -getattr(signal, name))
                self.assertEqual(sorted(p.name for p in directory.iterdir()), ["long.wav"])
                self.assertEqual(target.read_text(), "an earlier file")

    def test_a_replaced_file_is_whole_and_keeps_its_permissions(self):
        target = self.work / "replaced.svg"
        target.write_text("an earlier picture")
        target.chmod(0o640)
        listing = sorted(self.work.iterdir())
        result = run("analyze", self.work / "tone.wav", "--plot", target)
        self.assertEqual((result.status, result.err), (0, ""), result)
        self.assertEqual(ET.parse(target).getroot().tag, f"{SVG}svg")
        self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o640)
        self.assertEqual(sorted(self.work.iterdir()), listing, "no temporary file is left")


class HelpAndVersionTests(unittest.TestCase):
    """--help for each command and --version, from the library's version."""

    def test_version_is_the_librarys(self):
        header = pathlib.Path(HEADER).read_text()
        parts = [re.search(rf"#define TONEPROBE_VERSION_{p} (\d+)", header).group(1)
                 for p in ("MAJOR", "MINOR", "PATCH")]
        result = run("--version")
        self.assertEqual((result.status, result.out.strip()), (0, "toneprobe " + ".".join(parts)))

    HELP = [
        (["--help"], ["analyze", "generate"]),
        (["analyze", "--help"], ["--raw", "--rate", "--channels", "--convert", "--allow-truncated", "--channel",
                                 "--offset", "--skip", "--hop", "--frames", "--expect", "--tolerance", "--low",
                                 "--high", "--max-thd-db", "--min-snr-db", "--level-dbfs", "--min-level", "--require",
                                 "--plan", "--json", "--jsonl", "--csv", "--plot", "--plot-frame", "--save-failures",
                                 "--save-limit", "--jobs"]),
        (["generate", "--help"], ["--freq", "--amplitude", "--level-dbfs", "--harmonic", "--noise-dbfs", "--seed",
                                  "--rate", "--seconds", "--channels", "--raw"]),
    ]

    def test_help(self):
        for args, options in self.HELP:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.err, "")
                for option in options:
                    self.assertIn(option, result.out)

    def test_analyze_help_lists_every_reason_and_the_power_units(self):
        result = run("analyze", "--help")
        self.assertEqual(result.status, 0, result)
        for name, meaning in vocabulary():
            with self.subTest(reason=name):
                line = next((line for line in result.out.splitlines() if line.split()[:1] == [name]), None)
                self.assertIsNotNone(line, name)
                self.assertEqual(line.split(None, 1)[1], meaning)
        units = next(p for p in result.out.split("\n\n") if p.startswith("Power units"))
        for needle in ("--low", "--high", "4096", "dB", "MagnitudeCheck"):
            self.assertIn(needle, units)

    def test_the_readme_lists_every_reason(self):
        readme = (pathlib.Path(HEADER).parent.parent / "README.md").read_text()
        rows = re.findall(r"^\| `(\w+)` \| (.*) \|$", readme, re.MULTILINE)
        names = [name for name, _ in vocabulary()]
        self.assertEqual([row for row in rows if row[0] in names], vocabulary())


def main():
    global TOOL, HEADER, REASONS, DATA
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--reasons", required=True)
    parser.add_argument("--data", required=True)
    args, rest = parser.parse_known_args()
    TOOL, HEADER, REASONS, DATA = args.tool, args.header, args.reasons, pathlib.Path(args.data)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
