#!/usr/bin/env python3
"""`toneprobe generate`: what it refuses and raw PCM.

    python3 test_generate.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. GenerateTests]
"""

from cli_support import WorkDir, analyze_json, frames_of, generate, run, without, parse_arguments, run_tests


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


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
