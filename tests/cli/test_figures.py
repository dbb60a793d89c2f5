#!/usr/bin/env python3
"""The figures beside the library's (frequency, level, THD, THD+N, SNR)
on known synthetic signals.

    python3 test_figures.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. FigureTests]
"""
import math

from cli_support import WorkDir, analyze_json, frames_of, generate, sine, write_wav, parse_arguments, run_tests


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


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
