#!/usr/bin/env python3
"""End-to-end tests of the toneprobe command-line tool.

Every test runs the built executable as a user would: tones are written
with `toneprobe generate` (or, for encodings the tool does not write, with
the helpers below), analysed with `toneprobe analyze`, and the text, JSON,
CSV and SVG it prints or writes are read back and checked.

    python3 test_cli.py --tool build/.../toneprobe --header include/toneprobe.h \
        --data tests/cli/data [unittest arguments, e.g. ToneTests]
"""
import argparse
import csv
import io
import json
import math
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import xml.etree.ElementTree as ET

TOOL = None  # path of the toneprobe executable
HEADER = None  # the library's public header, for the version
DATA = None  # tests/cli/data: the hand-made malformed inputs

FRAME = 4096
SVG = "{http://www.w3.org/2000/svg}"


# --- running the tool --------------------------------------------------------

class Run:
    """One finished run of the tool."""

    def __init__(self, args, completed):
        self.args = args
        self.status = completed.returncode
        self.raw_out = completed.stdout
        self.out = completed.stdout.decode("utf-8", errors="replace")
        self.err = completed.stderr.decode("utf-8")

    def __repr__(self):
        return f"toneprobe {' '.join(self.args)} -> {self.status}\nstdout: {self.out[:2000]}\nstderr: {self.err}"


def run(*args, stdin=b""):
    args = [str(a) for a in args]
    completed = subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=120)
    return Run(args, completed)


def analyze_json(testcase, *args, status=0):
    result = run("analyze", *args, "--json")
    testcase.assertEqual(result.status, status, result)
    testcase.assertEqual(result.err, "", result)
    return json.loads(result.out)


def generate(testcase, path, *args):
    result = run("generate", *args, path)
    testcase.assertEqual(result.status, 0, result)
    return path


# --- writing inputs the tool does not write itself ---------------------------

def sine(hz, amplitude, rate, count):
    return [amplitude * math.sin(2 * math.pi * hz * n / rate) for n in range(count)]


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


class WorkDir(unittest.TestCase):
    """A test class with its own scratch directory."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="toneprobe-cli-")
        cls.work = pathlib.Path(cls._tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()


# --- the tests ---------------------------------------------------------------

class ToneTests(WorkDir):
    """Tones of known frequency through generate -> analyze, read back as
    JSON, CSV and the text table."""

    # (rate, tone Hz, peak bin, fundamental, 2nd, 3rd Hz reported)
    TONES = [
        (48000, 1000, 85, 996, 1992, 2988),
        (48000, 15000, 1280, 15000, 30000, 45000),
        (4096, 100, 100, 100, 200, 300),
        (4096, 1000, 1000, 1000, 2000, 3000),  # 3rd harmonic's bin is past 2047
        (4096, 1500, 1500, 1500, 3000, 4500),  # both harmonics' bins are past 2047
    ]

    def make(self, rate, hz, seconds=1):
        return generate(self, self.work / f"tone_{rate}_{hz}.wav", "--freq", hz, "--rate", rate,
                        "--seconds", seconds)

    def test_json_reports_every_frame(self):
        for rate, hz, bin_, f1, f2, f3 in self.TONES:
            with self.subTest(rate=rate, hz=hz):
                doc = analyze_json(self, self.make(rate, hz))
                self.assertEqual(doc["input"]["sample_rate"], rate)
                self.assertEqual(doc["input"]["channels"], 1)
                self.assertEqual(doc["input"]["samples_per_channel"], rate)
                self.assertEqual(doc["input"]["encoding"], "Signed 16 bit PCM")
                self.assertFalse(doc["input"]["converted"])
                expected_frames = (rate - FRAME) // FRAME + 1
                self.assertEqual(len(doc["frames"]), expected_frames)
                self.assertEqual(doc["summary"]["frames"], expected_frames)
                for i, frame in enumerate(doc["frames"]):
                    self.assertEqual(frame["index"], i)
                    self.assertEqual(frame["start_sample"], i * FRAME)
                    self.assertAlmostEqual(frame["start_seconds"], i * FRAME / rate)
                    self.assertEqual(frame["peak_bin"], bin_)
                    self.assertEqual([frame[h]["hz"] for h in ("fundamental", "second", "third")], [f1, f2, f3])
                    self.assertGreater(frame["fundamental"]["power"], 1_000_000)
                    for harmonic, multiple in (("second", 2), ("third", 3)):
                        power = frame[harmonic]["power"]
                        if bin_ * multiple >= 2048:
                            self.assertEqual(power, 0, f"{harmonic} lies past bin 2047")
                        if power == 0:
                            self.assertIsNone(frame[harmonic]["db"])
                        else:
                            self.assertAlmostEqual(frame[harmonic]["db"],
                                                   10 * math.log10(power / frame["fundamental"]["power"]))

    def test_csv_rows_match_json(self):
        for rate, hz, *_ in self.TONES:
            with self.subTest(rate=rate, hz=hz):
                path = self.make(rate, hz)
                frames = analyze_json(self, path)["frames"]
                result = run("analyze", path, "--csv")
                self.assertEqual(result.status, 0, result)
                rows = list(csv.DictReader(io.StringIO(result.out)))
                self.assertEqual(len(rows), len(frames))
                for row, frame in zip(rows, frames):
                    self.assertEqual(int(row["frame"]), frame["index"])
                    self.assertEqual(int(row["start_sample"]), frame["start_sample"])
                    self.assertEqual(int(row["peak_bin"]), frame["peak_bin"])
                    for harmonic in ("fundamental", "second", "third"):
                        self.assertEqual(int(row[f"{harmonic}_hz"]), frame[harmonic]["hz"])
                        self.assertEqual(int(row[f"{harmonic}_power"]), frame[harmonic]["power"])
                    for harmonic in ("second", "third"):
                        if frame[harmonic]["db"] is None:
                            self.assertEqual(row[f"{harmonic}_db"], "-inf")
                        else:
                            self.assertAlmostEqual(float(row[f"{harmonic}_db"]), frame[harmonic]["db"], places=3)

    def test_text_table_rows_match_json(self):
        for rate, hz, *_ in self.TONES:
            with self.subTest(rate=rate, hz=hz):
                path = self.make(rate, hz)
                frames = analyze_json(self, path)["frames"]
                result = run("analyze", path)
                self.assertEqual(result.status, 0, result)
                self.assertIn(str(path), result.out.splitlines()[0])
                lines = result.out.splitlines()
                header = next(i for i, line in enumerate(lines) if line.split()[:2] == ["frame", "start"])
                rows = [line.split() for line in lines[header + 1:header + 1 + len(frames)]]
                for cells, frame in zip(rows, frames):
                    # frame, start s, bin, f Hz, f power, 2nd Hz, 2nd power, 2nd dB, 3rd Hz, 3rd power, 3rd dB
                    self.assertEqual(cells[0], str(frame["index"]))
                    self.assertEqual(cells[1], f"{frame['start_seconds']:.3f}")
                    self.assertEqual(cells[2], str(frame["peak_bin"]))
                    self.assertEqual(cells[3:7], [str(frame["fundamental"]["hz"]), str(frame["fundamental"]["power"]),
                                                  str(frame["second"]["hz"]), str(frame["second"]["power"])])
                    self.assertEqual(cells[8:10], [str(frame["third"]["hz"]), str(frame["third"]["power"])])
                # Columns line up: every row as long as the header.
                widths = {len(line) for line in lines[header:header + 1 + len(frames)]}
                self.assertEqual(len(widths), 1, lines[header:header + 3])

    # generate's arguments and the WAV they must give:
    # (arguments, channels, rate, samples per channel, Hz and amplitude of each channel)
    GENERATED = [
        (["--freq", 1000], 1, 48000, 48000, [(1000, 10000)]),
        (["--freq", 1000, "--rate", 4096, "--seconds", 2, "--amplitude", 32767], 1, 4096, 8192, [(1000, 32767)]),
        (["--freq", 3000, "--channels", 2, "--seconds", 0.5], 2, 48000, 24000, [(3000, 10000), (3000, 10000)]),
        (["--freq", "3000,5000", "--rate", 16000, "--amplitude", 500], 2, 16000, 16000, [(3000, 500), (5000, 500)]),
    ]

    def test_generate_writes_the_requested_tone(self):
        for args, channels, rate, count, tones in self.GENERATED:
            with self.subTest(args=args):
                path = self.work / "generated.wav"
                result = run("generate", *args, path)
                self.assertEqual(result.status, 0, result)
                self.assertIn(str(path), result.out)
                with wave.open(str(path)) as wav:
                    self.assertEqual((wav.getnchannels(), wav.getframerate(), wav.getsampwidth(), wav.getnframes()),
                                     (channels, rate, 2, count))
                    values = struct.unpack(f"<{count * channels}h", wav.readframes(count))
                for c, (hz, amplitude) in enumerate(tones):
                    # Rounded to nearest, halves away from zero.
                    expected = [int(math.copysign(math.floor(abs(v) + 0.5), v))
                                for v in sine(hz, amplitude, rate, count)]
                    wrong = [n for n in range(count) if values[n * channels + c] != expected[n]]
                    self.assertEqual(wrong[:10], [], f"channel {c}: first samples that differ")

    def test_standard_input_and_output(self):
        path = self.make(48000, 1000)
        piped = run("generate", "--freq", 1000, "-")
        self.assertEqual((piped.status, piped.err), (0, ""), piped)
        self.assertEqual(piped.raw_out, pathlib.Path(path).read_bytes(), "generate - writes the same WAV")
        result = run("analyze", "-", "--json", stdin=piped.raw_out)
        self.assertEqual(result.status, 0, result)
        doc = json.loads(result.out)
        self.assertEqual(doc["input"]["file"], "standard input")
        self.assertEqual(doc["frames"], analyze_json(self, path)["frames"])

    def test_builtin_tone_without_a_file(self):
        result = run("analyze")
        self.assertEqual(result.status, 0, result)
        self.assertIn("built-in test tone", result.out.splitlines()[0])
        doc = analyze_json(self)
        self.assertTrue(doc["input"]["builtin_tone"])
        self.assertIsNone(doc["input"]["file"])
        self.assertEqual((doc["input"]["sample_rate"], doc["input"]["tone"]["frequency_hz"]), (48000, 1000))
        first = doc["frames"][0]
        # The README's example tone: 1 kHz, amplitude 10000, 48000 Hz.
        self.assertEqual((first["peak_bin"], first["fundamental"]["hz"], first["fundamental"]["power"]),
                         (85, 996, 5407065))
        # The same tone written by generate analyses the same.
        written = generate(self, self.work / "builtin_copy.wav", "--freq", 1000, "--amplitude", 10000)
        self.assertEqual(analyze_json(self, written)["frames"], doc["frames"])


class FrameSelectionTests(WorkDir):
    """--offset, --hop and --frames pick the frames that are analysed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # 2 frames of 1000 Hz, then 2 frames of 3000 Hz (bins 85 and 256).
        samples = sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME)
        cls.two_tones = write_wav(cls.work / "two_tones.wav", [samples], 48000)

    CASES = [
        # (arguments, expected first samples, expected peak bins)
        ([], [0, 4096, 8192, 12288], [85, 85, 256, 256]),
        (["--offset", 8192], [8192, 12288], [256, 256]),
        (["--hop", 8192], [0, 8192], [85, 256]),
        (["--offset", 2048, "--hop", 2048, "--frames", 2], [2048, 4096], [85, 85]),
        (["--offset", 10240, "--frames", 1], [10240], [256]),
        (["--frames", 1], [0], [85]),
        (["--offset", 12288], [12288], [256]),
    ]

    def test_frames_chosen(self):
        for args, starts, bins in self.CASES:
            with self.subTest(args=args):
                doc = analyze_json(self, self.two_tones, *args)
                self.assertEqual([f["start_sample"] for f in doc["frames"]], starts)
                self.assertEqual([f["peak_bin"] for f in doc["frames"]], bins)
                self.assertEqual([f["index"] for f in doc["frames"]], list(range(len(starts))))
                settings = doc["settings"]
                self.assertEqual(settings["offset"], starts[0])
                self.assertEqual(settings["frame_length"], FRAME)


class ChannelTests(WorkDir):
    """--channel picks one channel of a multi-channel file."""

    # One tone per channel: (channel, peak bin, fundamental Hz)
    CHANNELS = [(0, 85, 996), (1, 256, 3000), (2, 1280, 15000)]

    def test_each_channel_has_its_own_tone(self):
        path = generate(self, self.work / "three.wav", "--freq", "1000,3000,15000")
        for channel, bin_, hz in self.CHANNELS:
            with self.subTest(channel=channel):
                doc = analyze_json(self, path, "--channel", channel)
                self.assertEqual(doc["input"]["channels"], 3)
                self.assertEqual(doc["settings"]["channel"], channel)
                self.assertEqual({f["peak_bin"] for f in doc["frames"]}, {bin_})
                self.assertEqual({f["fundamental"]["hz"] for f in doc["frames"]}, {hz})

    def test_flac_channels(self):
        for channel, bin_ in ((0, 85), (1, 256)):
            with self.subTest(channel=channel):
                doc = analyze_json(self, DATA / "tone_1k_3k.flac", "--channel", channel)
                self.assertEqual(doc["input"]["format"], "FLAC (Free Lossless Audio Codec)")
                self.assertEqual((doc["input"]["encoding"], doc["input"]["converted"]), ("Signed 16 bit PCM", False))
                self.assertEqual((doc["input"]["channels"], doc["input"]["samples_per_channel"]), (2, 4800))
                self.assertEqual([f["peak_bin"] for f in doc["frames"]], [bin_])

    def test_one_frequency_fills_every_channel(self):
        path = generate(self, self.work / "same.wav", "--freq", 3000, "--channels", 2)
        for channel in (0, 1):
            doc = analyze_json(self, path, "--channel", channel)
            self.assertEqual(doc["input"]["channels"], 2)
            self.assertEqual(doc["frames"][0]["peak_bin"], 256)


class VerdictTests(WorkDir):
    """--expect and --low/--high add FreqCheck and MagnitudeCheck; the exit
    status is 0 when every frame passes and 1 when any fails."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pure = cls.work / "pure.wav"
        subprocess.run([TOOL, "generate", "--freq", "1000", cls.pure], check=True, capture_output=True)
        # A sine clipped at half its amplitude: strong odd harmonics.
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
                frames = doc["frames"]
                summary = doc["summary"]
                self.assertEqual(summary["passed"], status == 0)
                for key, passed in (("freq_check", freq_passed), ("magnitude_check", magnitude_passed)):
                    if passed is None:
                        self.assertNotIn(key, summary)
                        self.assertTrue(all(key not in f for f in frames))
                        continue
                    expected = len(frames) if passed == "all" else passed
                    self.assertEqual(summary[key]["frames_passed"], expected)
                    self.assertEqual(sum(f[key] for f in frames), expected)
                    self.assertEqual(summary[key]["passed"], expected == len(frames))

    def test_text_and_csv_carry_the_same_verdicts(self):
        for name, args, status, *_ in self.CASES:
            with self.subTest(input=name, args=args):
                path = getattr(self, name)
                frames = analyze_json(self, path, *args, status=status)["frames"]
                text = run("analyze", path, *args)
                table = run("analyze", path, *args, "--csv")
                self.assertEqual((text.status, table.status), (status, status))
                rows = list(csv.DictReader(io.StringIO(table.out)))
                for key in ("freq_check", "magnitude_check"):
                    if key in frames[0]:
                        self.assertEqual([r[key] for r in rows], ["pass" if f[key] else "fail" for f in frames])
                summary = [line for line in text.out.splitlines() if re.match(r"(Freq|Magnitude)Check\(", line)]
                self.assertEqual(len(summary), sum(key in frames[0] for key in ("freq_check", "magnitude_check")))
                self.assertEqual(all(": pass," in line for line in summary), status == 0, summary)


class ConversionTests(WorkDir):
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
        }

    # (input, encoding as libsndfile names it, converted, largest relative
    #  difference of the fundamental's power from the 16-bit tone's)
    CASES = [
        ("pcm16", "Signed 16 bit PCM", False, 0.0),
        ("extensible16", "Signed 16 bit PCM", False, 0.0),
        ("pcm24", "Signed 24 bit PCM", True, 0.001),
        ("extensible24", "Signed 24 bit PCM", True, 0.001),
        ("float32", "32 bit float", True, 0.001),
        ("pcm8", "Unsigned 8 bit PCM", True, 0.05),  # 8 bits keep only the top byte
    ]

    def test_encodings(self):
        reference = analyze_json(self, self.reference)["frames"]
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
                self.assertEqual(doc["input"]["encoding"], encoding)
                self.assertEqual(doc["input"]["converted"], converted)
                self.assertEqual(doc["input"]["clipped_samples"], 0)
                for frame, ref in zip(doc["frames"], reference):
                    self.assertEqual(frame["peak_bin"], 85)
                    self.assertEqual(frame["fundamental"]["hz"], 996)
                    ratio = frame["fundamental"]["power"] / ref["fundamental"]["power"]
                    self.assertLessEqual(abs(ratio - 1), tolerance, (frame, ref))
                text = run("analyze", path, "--convert")
                self.assertEqual(text.status, 0, text)
                self.assertEqual(any(line.startswith("converted: ") for line in text.out.splitlines()), converted)

    def test_samples_beyond_full_scale_are_clipped_and_counted(self):
        doc = analyze_json(self, self.inputs["float_loud"], "--convert")
        self.assertTrue(doc["input"]["converted"])
        # |1.5 sin| > 1 on 1 - 2 asin(2/3) / pi, about 54%, of the samples.
        self.assertGreater(doc["input"]["clipped_samples"], 0.5 * 2 * FRAME)
        self.assertLess(doc["input"]["clipped_samples"], 0.6 * 2 * FRAME)


    def test_nan_samples_become_silence_and_are_counted(self):
        doc = analyze_json(self, self.inputs["float_nan"], "--convert")
        self.assertEqual(doc["input"]["clipped_samples"], 9)  # n = 7, 1007, ..., 8007
        self.assertEqual([frame["fundamental"]["hz"] for frame in doc["frames"]], [996, 996])


class ErrorTests(WorkDir):
    """Every usage or input error: exit status 2, nothing on stdout, one line
    on stderr naming the file or option and the problem."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        subprocess.run([TOOL, "generate", "--freq", "1000", "--seconds", "0.02", cls.work / "short.wav"],
                       check=True, capture_output=True)  # 960 samples
        subprocess.run([TOOL, "generate", "--freq", "1000", cls.work / "tone.wav"], check=True, capture_output=True)
        subprocess.run([TOOL, "generate", "--freq", "1000,2000", cls.work / "stereo.wav"], check=True,
                       capture_output=True)
        tone = sine(1000, 10000, 48000, FRAME)
        write_wav(cls.work / "float.wav", [[v / 32768 for v in tone]], 48000, "float32")
        write_wav(cls.work / "pcm24.wav", [tone], 48000, "pcm24")
        write_wav(cls.work / "pcm8.wav", [tone], 48000, "pcm8")
        (cls.work / "unreadable.wav").write_bytes((cls.work / "tone.wav").read_bytes())
        os.chmod(cls.work / "unreadable.wav", 0)
        flac = (DATA / "tone_1k_3k.flac").read_bytes()
        (cls.work / "cut.flac").write_bytes(flac[:len(flac) * 3 // 4])

    # (what goes wrong, arguments ({work} and {data} are directories), text the message must hold)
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
        ("FLAC cut short", ["analyze", "{work}/cut.flac"], ["cut.flac", "decoding failed after"]),
        ("zero-length data chunk", ["analyze", "{data}/empty_data.wav"], ["empty_data.wav", "data chunk is empty"]),
        ("fewer samples than a frame", ["analyze", "{work}/short.wav"], ["short.wav", "960 samples", "needs 4096"]),
        ("frame past the end", ["analyze", "{work}/tone.wav", "--offset", 44000], ["tone.wav", "needs 48096"]),
        ("more frames than fit", ["analyze", "{work}/tone.wav", "--frames", 12], ["tone.wav", "11 frames fit"]),
        ("float without --convert", ["analyze", "{work}/float.wav"], ["float.wav", "32 bit float", "--convert"]),
        ("24-bit without --convert", ["analyze", "{work}/pcm24.wav"], ["pcm24.wav", "24 bit", "--convert"]),
        ("8-bit without --convert", ["analyze", "{work}/pcm8.wav"], ["pcm8.wav", "8 bit", "--convert"]),
        ("channel out of range", ["analyze", "{work}/stereo.wav", "--channel", 2],
         ["stereo.wav", "2 channels", "no channel 2"]),
        ("unknown option", ["analyze", "--bogus"], ["--bogus"]),
        ("unknown command", ["analyse"], ["'analyse' is not a command"]),
        ("no command", [], ["subcommand is required"]),
        ("--expect not a number", ["analyze", "--expect", "abc"], ["--expect", "'abc'"]),
        ("--expect negative", ["analyze", "--expect", "-1000"], ["--expect", "'-1000'"]),
        ("--hop zero", ["analyze", "--hop", 0], ["--hop", "'0'"]),
        ("--low without --high", ["analyze", "--low", 5], ["--low requires --high"]),
        ("--low above --high", ["analyze", "--low", 9, "--high", 5], ["--low 9 must be below --high 5"]),
        ("--json with --csv", ["analyze", "--json", "--csv"], ["--json excludes --csv"]),
        ("plot into a missing directory", ["analyze", "--plot", "{work}/absent/p.svg"],
         ["absent/p.svg", "cannot write", "No such file"]),
        ("plot onto a directory", ["analyze", "--plot", "{work}"], ["cannot write", "Is a directory"]),
        ("plot frame not analysed", ["analyze", "{work}/tone.wav", "--plot", "{work}/p.svg", "--plot-frame", 11],
         ["--plot-frame 11", "11 frames"]),
        ("negative rate", ["generate", "--freq", 1000, "--rate", -48000, "{work}/g.wav"], ["--rate", "'-48000'"]),
        ("zero rate", ["generate", "--freq", 1000, "--rate", 0, "{work}/g.wav"], ["--rate", "'0'"]),
        ("frequency not a number", ["generate", "--freq", "1k", "{work}/g.wav"], ["--freq", "'1k'"]),
        ("frequency above half the rate", ["generate", "--freq", 3000, "--rate", 4096, "{work}/g.wav"],
         ["--freq 3000", "half the sample rate"]),
        ("frequencies and channels disagree", ["generate", "--freq", "1000,2000", "--channels", 3, "{work}/g.wav"],
         ["2 frequencies for 3 channels"]),
        ("generate into a missing directory", ["generate", "--freq", 1000, "{work}/absent/g.wav"],
         ["absent/g.wav", "cannot write"]),
        ("generate without an output", ["generate", "--freq", 1000], ["out is required"]),
    ]

    def test_each_error_is_one_line_and_status_2(self):
        for what, args, needles in self.CASES:
            with self.subTest(what):
                if what == "unreadable file" and os.geteuid() == 0:
                    self.skipTest("root reads files whatever their permissions")
                args = [str(a).format(work=self.work, data=DATA) for a in args]
                result = run(*args)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(result.out, "", result)
                self.assertTrue(result.err.startswith("toneprobe: "), result)
                self.assertEqual(result.err.count("\n"), 1, result)
                self.assertTrue(result.err.endswith("\n"), result)
                for needle in needles:
                    self.assertIn(needle, result.err)

    def test_failed_runs_leave_no_file_behind(self):
        cases = [
            ("plot of a frame not analysed", ["analyze", self.work / "tone.wav", "--plot", self.work / "never.svg",
                                              "--plot-frame", 11], self.work / "never.svg"),
            ("plot of a file that cannot be read", ["analyze", DATA / "empty_data.wav", "--plot",
                                                    self.work / "never2.svg"], self.work / "never2.svg"),
            ("generate with bad channels", ["generate", "--freq", "1000,2000", "--channels", 3,
                                            self.work / "never.wav"], self.work / "never.wav"),
        ]
        for what, args, path in cases:
            with self.subTest(what):
                self.assertEqual(run(*args).status, 2)
                self.assertFalse(path.exists())


class PlotTests(WorkDir):
    """--plot writes an SVG of one frame's power spectrum with the
    fundamental and harmonics marked where the spectrum has them."""

    def plot(self, audio, name, *args):
        svg = self.work / name
        result = run("analyze", audio, "--json", "--plot", svg, *args)
        self.assertEqual(result.status, 0, result)
        return json.loads(result.out), ET.parse(svg).getroot()

    @staticmethod
    def spectrum_points(root):
        polyline = root.find(f".//{SVG}polyline[@id='spectrum']")
        return [tuple(map(float, p.split(","))) for p in polyline.get("points").split()]

    @staticmethod
    def marker(root, marker_id):
        return root.find(f".//{SVG}g[@id='{marker_id}']")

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
                # The fundamental's power is the library's, the same in the report.
                frame = doc["frames"][0]
                self.assertEqual(int(self.marker(root, "fundamental").get("data-power")),
                                 frame["fundamental"]["power"])
                for marker_id in absent:
                    self.assertIsNone(self.marker(root, marker_id))
                notes = " ".join("".join(t.itertext()) for t in root.find(f".//{SVG}g[@id='notes']"))
                for marker_id in absent:
                    self.assertIn("beyond bin 2047", notes)

    def test_plot_frame_picks_the_frame(self):
        samples = sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME)
        audio = write_wav(self.work / "two_tones.wav", [samples], 48000)
        for frame, bin_ in ((0, 85), (1, 85), (2, 256), (3, 256)):
            with self.subTest(frame=frame):
                _, root = self.plot(audio, f"frame{frame}.svg", "--plot-frame", frame)
                self.assertIn(f"frame {frame}", root.find(f"{SVG}title").text)
                self.assertEqual(int(self.marker(root, "fundamental").get("data-bin")), bin_)

    def test_file_names_are_escaped(self):
        audio = generate(self, self.work / "a&b <c>.wav", "--freq", 1000)
        _, root = self.plot(audio, "escaped.svg", "--frames", 1)
        self.assertIn("a&b <c>.wav", root.find(f"{SVG}title").text)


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
        (["analyze", "--help"], ["--channel", "--convert", "--offset", "--hop", "--frames", "--expect", "--low",
                                 "--high", "--json", "--csv", "--plot", "--plot-frame"]),
        (["generate", "--help"], ["--freq", "--amplitude", "--rate", "--seconds", "--channels"]),
    ]

    def test_help(self):
        for args, options in self.HELP:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.err, "")
                for option in options:
                    self.assertIn(option, result.out)


def main():
    global TOOL, HEADER, DATA
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--data", required=True)
    args, rest = parser.parse_known_args()
    TOOL, HEADER, DATA = args.tool, args.header, pathlib.Path(args.data)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
