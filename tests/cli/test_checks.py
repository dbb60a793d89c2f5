#!/usr/bin/env python3
"""The checks and the verdicts: --expect and --low/--high, the guards
that are always on, the limits on both sides of their edges, and
--require.

    python3 test_checks.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. VerdictTests]
"""
import csv
import io
import re

from cli_support import (FRAME, WorkDir, analyze_json, frames_of, generate, run, sine, summary_line, write_wav,
                         parse_arguments, run_tests)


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


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
