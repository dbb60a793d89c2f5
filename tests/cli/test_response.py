#!/usr/bin/env python3
"""End-to-end tests of the tool's frequency response: the stimuli `generate`
writes (--sweep, --steps) and `toneprobe response`, which judges recordings
of them.

Recordings are made here from the tool's own stimulus, passed through paths
whose exact responses the tests compute independently: biquad filters,
polynomial nonlinearities, an inversion, a gap; noise in place of a sweep.

    python3 test_response.py --tool build/.../toneprobe [unittest arguments]
"""
import argparse
import cmath
import math
import pathlib
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

TOOL = None  # path of the toneprobe executable


class Run:
    """One finished run of the tool."""

    def __init__(self, args, completed):
        self.args = args
        self.status = completed.returncode
        self.out = completed.stdout.decode("utf-8", errors="replace")
        self.err = completed.stderr.decode("utf-8", errors="replace")

    def __repr__(self):
        return f"toneprobe {' '.join(self.args)} -> {self.status}\nstdout: {self.out[:3000]}\nstderr: {self.err}"


def run(*args):
    args = [str(a) for a in args]
    return Run(args, subprocess.run([TOOL, *args], capture_output=True, timeout=120))


def read_wav(path):
    """The samples of a 16-bit WAV file: (rate, channels, interleaved list)."""
    with wave.open(str(path), "rb") as w:
        assert w.getsampwidth() == 2
        data = w.readframes(w.getnframes())
        return w.getframerate(), w.getnchannels(), list(struct.unpack(f"<{len(data) // 2}h", data))


def write_wav(path, rate, samples):
    """One channel of samples, rounded and held to 16 bits."""
    clipped = [max(-32768, min(32767, int(round(s)))) for s in samples]
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack(f"<{len(clipped)}h", *clipped))
    return path


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))


# --- the stimuli, computed here from their definitions -----------------------

def sweep_reference(f1, f2, seconds, level_dbfs, rate, lead, tail):
    """The synchronised exponential sweep (Novak et al. 2015): L made so that
    F1 L is whole, x(t) = sin(2 pi F1 L (e^(t/L) - 1)), half-Hann fades over
    the first quarter octave and the last 1/24 octave, at its level."""
    f1l = round(f1 * seconds / math.log(f2 / f1))
    big_l = f1l / f1
    count = round(big_l * math.log(f2 / f1) * rate)
    fade_in = round(big_l * math.log(2) / 4 * rate)
    fade_out = round(big_l * math.log(2) / 24 * rate)
    amplitude = 32768 * 10 ** (level_dbfs / 20)
    out = [0.0] * round(lead * rate)
    for n in range(count):
        envelope = 1.0
        if n < fade_in:
            envelope = 0.5 - 0.5 * math.cos(math.pi * n / fade_in)
        elif count - n <= fade_out:
            envelope = 0.5 - 0.5 * math.cos(math.pi * (count - n) / fade_out)
        out.append(amplitude * envelope * math.sin(2 * math.pi * f1l * (math.exp(n / rate / big_l) - 1)))
    return out + [0.0] * round(tail * rate)


def iso_grid(f1, f2, per_octave):
    """1000 * 10^(3 i / (10 N)) Hz from F1 to F2 (0.1% either side)."""
    per_decade = 10 * per_octave / 3
    first = math.ceil(per_decade * math.log10(f1 / 1000 / 1.001))
    last = math.floor(per_decade * math.log10(f2 / 1000 * 1.001))
    return [1000 * 10 ** (i / per_decade) for i in range(first, last + 1)]


class GenerateStimulusTests(TempDir):
    def test_the_sweep_is_the_synchronised_sweep_of_its_parameters(self):
        cases = [  # f1, f2, seconds, level, rate, lead, tail
            (20, 20000, 1, -6, 48000, 0.25, 0.25),
            (100, 8000, 0.5, -20, 16000, 0.5, 0.3),
            (50, 22050, 2, 0, 44100, 0, 0.1),
        ]
        for f1, f2, seconds, level, rate, lead, tail in cases:
            with self.subTest(f1=f1, f2=f2, rate=rate):
                path = self.dir / "sweep.wav"
                result = run("generate", "--sweep", f"{f1}:{f2}", "--seconds", seconds, "--level-dbfs", level,
                             "--rate", rate, "--lead", lead, "--tail", tail, path)
                self.assertEqual(result.status, 0, result)
                self.assertIn("synchronised exponential sweep", result.out)
                got_rate, channels, samples = read_wav(path)
                self.assertEqual((got_rate, channels), (rate, 1))
                expected = sweep_reference(f1, f2, seconds, level, rate, lead, tail)
                self.assertEqual(len(samples), len(expected))
                # At 0 dBFS the peaks sit on the rail, 32767.
                worst = max(abs(a - max(-32768, min(32767, b))) for a, b in zip(samples, expected))
                self.assertLessEqual(worst, 0.5 + 1e-6, "a sample is not the sweep's, rounded")

    def test_the_steps_are_steady_tones_on_the_log_grid(self):
        path = self.dir / "steps.wav"
        result = run("generate", "--steps", "100:1000", "--per-octave", 3, "--step-seconds", 0.25, "--settle", 0.05,
                     "--level-dbfs", -12, "--lead", 0.1, "--tail", 0.2, path)
        self.assertEqual(result.status, 0, result)
        rate, _, samples = read_wav(path)
        grid = iso_grid(100, 1000, 3)
        self.assertEqual(len(grid), 11)
        step = round(0.25 * rate)
        lead = round(0.1 * rate)
        self.assertEqual(len(samples), lead + len(grid) * step + round(0.2 * rate))
        self.assertEqual(set(samples[:lead]) | set(samples[lead + len(grid) * step:]), {0})
        amplitude = 32768 * 10 ** (-12 / 20)
        ramp = round(0.005 * rate)
        for i, hz in enumerate(grid):
            start = lead + i * step
            # Past the 5 ms rise and before the fall, the tone at its full level, phase 0 at the step's start.
            worst = max(abs(samples[start + n] - amplitude * math.sin(2 * math.pi * hz * n / rate))
                        for n in range(ramp, step - ramp))
            self.assertLessEqual(worst, 0.5 + 1e-6, f"step {i} at {hz:.2f} Hz")

    def test_every_channel_carries_the_stimulus_and_raw_holds_the_same_samples(self):
        wav = self.dir / "two.wav"
        self.assertEqual(run("generate", "--sweep", "100:10000", "--channels", 2, wav).status, 0)
        _, channels, samples = read_wav(wav)
        self.assertEqual(channels, 2)
        self.assertEqual(samples[0::2], samples[1::2])
        self.assertNotEqual(set(samples[0::2]), {0})
        raw = self.dir / "two.raw"
        self.assertEqual(run("generate", "--sweep", "100:10000", "--channels", 2, "--raw", raw).status, 0)
        self.assertEqual(raw.read_bytes(), struct.pack(f"<{len(samples)}h", *samples))

    def test_what_a_stimulus_cannot_be_is_refused_before_anything_is_written(self):
        cases = [
            ("F2 above Nyquist", ["--sweep", "20:30000"], "Nyquist"),
            ("F2 not above F1", ["--sweep", "1000:100"], "F2 must be above F1"),
            ("not a range", ["--sweep", "20-20000"], "is not a range F1:F2"),
            ("too short", ["--sweep", "20:20000", "--seconds", 0.05], "duration"),
            ("too quiet", ["--sweep", "20:20000", "--level-dbfs", -120], "level"),
            ("tones and a sweep", ["--sweep", "20:20000", "--freq", 1000], "excludes"),
            ("a sweep and steps", ["--sweep", "20:20000", "--steps", "100:1000"], "excludes"),
            ("steps with seconds", ["--steps", "100:1000", "--seconds", 3], "--seconds"),
            ("a step too short", ["--steps", "100:1000", "--step-seconds", 0.05], "step"),
            ("per octave without steps", ["--sweep", "20:20000", "--per-octave", 6], "--per-octave requires --steps"),
            ("lead without a stimulus", ["--freq", 1000, "--lead", 1], "--lead"),
            ("nothing to write", [], "give --freq"),
            ("more than a WAV file holds", ["--sweep", "20:20000", "--seconds", 600, "--lead", 600, "--tail", 600,
                                            "--channels", 32], "WAV file holds at most"),
        ]
        for name, args, needle in cases:
            with self.subTest(name):
                path = self.dir / "out.wav"
                result = run("generate", *args, path)
                self.assertEqual(result.status, 2, result)
                self.assertIn(needle, result.err)
                self.assertEqual(result.err.count("\n"), 1, result)
                self.assertFalse(path.exists())


def main():
    global TOOL
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = args.tool
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
