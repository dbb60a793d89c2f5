#!/usr/bin/env python3
"""The tool's reports: tones of known frequency read back as JSON, CSV
and the text table, and one run's JSON, JSON Lines, CSV and text
carrying the same frames, files and verdicts.

    python3 test_formats.py --tool build/.../toneprobe --header include/toneprobe.h \\
        --reasons src/measurement/reasons.hpp [unittest arguments, e.g. ToneTests]
"""
import math
import pathlib
import re

from cli_support import (FRAME, FormatChecks, WorkDir, analyze_json, analyze_jsonl, frames_of, generate, input_of,
                         read_wav_samples, run, sine, summary_line, vocabulary, without, write_wav, parse_arguments,
                         run_tests)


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


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "header", "reasons")
    HEADER = arguments.header
    run_tests(arguments)
