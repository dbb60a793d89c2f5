#!/usr/bin/env python3
"""End-to-end tests of the tool's frequency response: the stimuli `generate`
writes (--sweep, --steps) and `toneprobe response`, which judges recordings
of them.

Recordings are made here from the tool's own stimulus, passed through paths
whose exact responses the tests compute independently: biquad filters,
polynomial nonlinearities, an inversion, a gap; noise in place of a sweep.

    python3 test_response.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. ResponseAccuracyTests]
"""
import cmath
import csv
import io
import json
import math
import pathlib
import random
import shutil
import statistics
import struct
import subprocess
import tempfile
import tomllib
import unittest
import xml.etree.ElementTree as ET

from cli_support import GIVEN, SVG, Run, parse_arguments, read_wav_samples, run, run_tests, write_wav


def read_wav(path):
    """The samples of a 16-bit WAV file: (rate, channels, interleaved list)."""
    samples, (channels, rate, _, _) = read_wav_samples(path)
    return rate, channels, samples


def write_mono(path, rate, samples):
    """One channel of samples, rounded and held to 16 bits."""
    return write_wav(path, [samples], rate)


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


# --- paths with exact responses ----------------------------------------------

def rbj(kind, f0, q, rate, gain_db=0.0):
    """A biquad of the Audio EQ Cookbook (R. Bristow-Johnson): (b, a), a[0] = 1."""
    w0 = 2 * math.pi * f0 / rate
    alpha = math.sin(w0) / (2 * q)
    cos = math.cos(w0)
    if kind == "highpass":
        b = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2]
        a = [1 + alpha, -2 * cos, 1 - alpha]
    elif kind == "lowpass":
        b = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2]
        a = [1 + alpha, -2 * cos, 1 - alpha]
    else:  # peaking
        big_a = 10 ** (gain_db / 40)
        b = [1 + alpha * big_a, -2 * cos, 1 - alpha * big_a]
        a = [1 + alpha / big_a, -2 * cos, 1 - alpha / big_a]
    return [c / a[0] for c in b], [c / a[0] for c in a]


def filtered(sections, x):
    for b, a in sections:
        y = [0.0] * len(x)
        x1 = x2 = y1 = y2 = 0.0
        for n, x0 in enumerate(x):
            y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
            x2, x1, y2, y1 = x1, x0, y1, y0
            y[n] = y0
        x = y
    return x


def exact_response(sections, hz, rate, gain=1.0):
    """The sections' frequency response at hz, times gain: a complex gain."""
    z = cmath.exp(-1j * 2 * math.pi * hz / rate)
    h = gain
    for b, a in sections:
        h *= (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
    return h


RATE = 48000
SPEAKER = [rbj("highpass", 200, 1 / math.sqrt(2), RATE), rbj("peaking", 3000, 2, RATE, 6.0),
           rbj("lowpass", 12000, 1 / math.sqrt(2), RATE)]
# The path's gain, so that its +6 dB peak keeps a -6 dBFS sweep off the rails.
SPEAKER_GAIN = 0.5
SWEEP = ["--sweep", "20:20000", "--seconds", 1, "--level-dbfs", -6]


def sweep_at(positions, f1=20, f2=20000, seconds=1, level_dbfs=-6, rate=RATE, lead=0.25):
    """The sweep (sweep_reference's formula) at player sample positions that need not be whole."""
    f1l = round(f1 * seconds / math.log(f2 / f1))
    big_l = f1l / f1
    count = round(big_l * math.log(f2 / f1) * rate)
    fade_in = round(big_l * math.log(2) / 4 * rate)
    fade_out = round(big_l * math.log(2) / 24 * rate)
    amplitude = 32768 * 10 ** (level_dbfs / 20)
    start = round(lead * rate)
    out = []
    for position in positions:
        n = position - start
        if n < 0 or n >= count:
            out.append(0.0)
            continue
        envelope = 1.0
        if n < fade_in:
            envelope = 0.5 - 0.5 * math.cos(math.pi * n / fade_in)
        elif count - n <= fade_out:
            envelope = 0.5 - 0.5 * math.cos(math.pi * (count - n) / fade_out)
        out.append(amplitude * envelope * math.sin(2 * math.pi * f1l * (math.exp(n / rate / big_l) - 1)))
    return out


class Recordings(TempDir):
    """Recordings of the tool's own sweep through paths made here."""

    def setUp(self):
        super().setUp()
        self.played = self.dir / "played.wav"
        result = run("generate", *SWEEP, self.played)
        self.assertEqual(result.status, 0, result)
        _, _, self.stimulus = read_wav(self.played)

    def record(self, name, sections=(), delay=0, noise_dbfs=None, gain=1.0, poly=None, samples=None, seed=1):
        x = list(self.stimulus) if samples is None else samples
        if poly is not None:  # a memoryless polynomial on full-scale-normalised samples
            x = [32768 * sum(c * (v / 32768) ** k for k, c in enumerate(poly, start=1)) for v in x]
        x = filtered(list(sections), x) if sections else x
        x = [0.0] * delay + [gain * v for v in x] + [0.0] * (RATE // 10)
        if noise_dbfs is not None:
            rng = random.Random(seed)
            sigma = 32768 * 10 ** (noise_dbfs / 20)
            x = [v + rng.gauss(0, sigma) for v in x]
        return write_mono(self.dir / name, RATE, x)

    def response(self, recording, *args, status=0):
        result = run("response", recording, *args, "--json")
        self.assertEqual(result.status, status, result)
        doc = json.loads(result.out)
        self.assertEqual(len(doc["responses"]), 1)
        return doc["responses"][0]

    def gapped_recording(self):
        """The flat path with 20 ms of silence spliced into the middle of the sweep."""
        gapped = list(self.stimulus)
        start = len(gapped) // 2
        gapped[start:start + RATE // 50] = [0] * (RATE // 50)
        return self.record("gapped.wav", samples=gapped)

    def write_plan(self, text, name="plan.toml"):
        path = self.dir / name
        path.write_text(text)
        return path


def rounded(values, places=6):
    """The values rounded, for comparing lists of floats made two ways."""
    return [round(v, places) for v in values]


def band(points, low=50, high=16000):
    return [p for p in points if low <= p["frequency_hz"] <= high]


def phase_difference(a_deg, b_deg):
    return (a_deg - b_deg + 180) % 360 - 180


class ResponseAccuracyTests(Recordings):
    def test_a_filtered_delayed_noisy_path_reads_as_its_exact_response(self):
        delay = 37
        rec = self.record("speaker.wav", SPEAKER, delay=delay, noise_dbfs=-70, gain=SPEAKER_GAIN)
        got = self.response(rec, *SWEEP)
        self.assertEqual(got["reasons"], [])
        self.assertEqual(got["polarity"], "normal")
        self.assertLess(abs(got["drift_ppm"]), 5)
        # The delay is the impulse response's peak: the path's delay plus the filters' own, a sample or two.
        q = round(got["delay_ms"] * RATE / 1000)
        self.assertLessEqual(abs(q - delay), 3, got["delay_ms"])
        points = band(got["points"])
        self.assertGreater(len(points), 200)
        worst_db = worst_deg = 0
        for p in points:
            h = exact_response(SPEAKER, p["frequency_hz"], RATE, SPEAKER_GAIN)
            worst_db = max(worst_db, abs(p["response_db"] - 20 * math.log10(abs(h))))
            # phase_deg has the delay q removed; the exact path's delay is `delay`.
            expected = math.degrees(cmath.phase(h)) + 360 * p["frequency_hz"] * (q - delay) / RATE
            worst_deg = max(worst_deg, abs(phase_difference(p["phase_deg"], expected)))
        self.assertLess(worst_db, 0.1)
        self.assertLess(worst_deg, 1.0)

    def test_a_polynomial_path_reads_as_its_exact_harmonics(self):
        amplitude = 10 ** (-6 / 20)  # the sweep's peak, full scale 1
        # x + a2 x^2 + a3 x^3 on a sine of amplitude A: the 2nd harmonic a2 A^2 / 2, the 3rd a3 A^3 / 4,
        # the fundamental A (1 + 3 a3 A^2 / 4).
        a2 = 2 * 10 ** (-40 / 20) / amplitude
        a3 = 4 * 10 ** (-60 / 20) / amplitude ** 2
        rec = self.record("poly.wav", poly=[1.0, a2, a3])
        got = self.response(rec, *SWEEP)
        fundamental = 1 + 3 * a3 * amplitude ** 2 / 4
        h2 = 20 * math.log10(a2 * amplitude / 2 / fundamental)
        h3 = 20 * math.log10(a3 * amplitude ** 2 / 4 / fundamental)
        checked = {2: 0, 3: 0}
        for p in band(got["points"]):
            for k, expected, low in ((2, h2, 50), (3, h3, 60)):
                if p["frequency_hz"] >= low and k * p["frequency_hz"] <= 16000:
                    self.assertAlmostEqual(p[f"h{k}_db"], expected, delta=0.5, msg=f"h{k} at {p['frequency_hz']}")
                    checked[k] += 1
                elif k * p["frequency_hz"] > 20000:
                    self.assertIsNone(p[f"h{k}_db"], "a harmonic above the sweep's band is not counted")
        self.assertGreater(min(checked.values()), 100)

    def test_a_clock_offset_is_found_and_taken_out(self):
        for ppm in (500, -500):
            with self.subTest(ppm=ppm):
                drift = ppm * 1e-6
                count = round((len(self.stimulus)) * (1 + drift))
                heard = sweep_at([m / (1 + drift) for m in range(count)])
                rec = self.record(f"drift{ppm}.wav", SPEAKER, delay=11, noise_dbfs=-70, samples=heard,
                                  gain=SPEAKER_GAIN)
                got = self.response(rec, *SWEEP)
                self.assertAlmostEqual(got["drift_ppm"], ppm, delta=5)
                worst = max(abs(p["response_db"] - 20 * math.log10(abs(exact_response(
                    SPEAKER, p["frequency_hz"], RATE, SPEAKER_GAIN)))) for p in band(got["points"]))
                self.assertLess(worst, 0.2)

    def test_an_inverted_path_reads_inverted(self):
        rec = self.record("inverted.wav", SPEAKER, delay=5, gain=-SPEAKER_GAIN)
        got = self.response(rec, *SWEEP)
        self.assertEqual(got["polarity"], "inverted")
        plan = self.write_plan('[response]\npolarity = "normal"\n')
        failed = self.response(rec, *SWEEP, "--plan", plan, status=1)
        self.assertEqual(failed["reasons"], ["polarity"])

    def test_what_holds_no_sweep_never_passes(self):
        rng = random.Random(7)
        noise = write_mono(self.dir / "noise.wav", RATE, [rng.gauss(0, 3000) for _ in range(len(self.stimulus))])
        silence = write_mono(self.dir / "silence.wav", RATE, [0] * len(self.stimulus))
        clipped = self.record("clipped.wav", gain=4.0)
        steps = self.dir / "steps.wav"
        self.assertEqual(run("generate", "--steps", "100:10000", steps).status, 0)
        for recording, reason in ((noise, "no_sweep"), (silence, "silent"), (clipped, "clipped"),
                                  (steps, "no_sweep")):
            with self.subTest(recording.name):
                got = self.response(recording, *SWEEP, status=1)
                self.assertIn(reason, got["reasons"])
                self.assertEqual(got["points"], [])
                self.assertEqual(got["status"], "fail")

# +/-1 dB over the band the analysis is accurate in (the sweep's fades lie outside it).
class SteppedResponseTests(Recordings):
    STEPS = ["--steps", "100:10000", "--per-octave", 6, "--step-seconds", 0.15]

    def test_a_stepped_path_reads_as_its_exact_response_with_each_steps_library_results(self):
        played = self.dir / "steps.wav"
        self.assertEqual(run("generate", *self.STEPS, played).status, 0)
        _, _, stimulus = read_wav(played)
        rec = self.record("speaker-steps.wav", SPEAKER, delay=100, noise_dbfs=-70, gain=SPEAKER_GAIN,
                          samples=stimulus)
        got = self.response(rec, *self.STEPS)
        self.assertEqual((got["reasons"], got["polarity"], got["stimulus"]["kind"]), ([], "normal", "steps"))
        self.assertIsNone(got["drift_ppm"], "steps are found without a drift estimate")
        self.assertAlmostEqual(got["delay_ms"], 100 / RATE * 1000, delta=3 / RATE * 1000)
        grid = iso_grid(100, 10000, 6)
        self.assertEqual(rounded([p["frequency_hz"] for p in got["points"]]), rounded(grid))
        for p in got["points"]:
            exact = 20 * math.log10(abs(exact_response(SPEAKER, p["frequency_hz"], RATE, SPEAKER_GAIN)))
            self.assertAlmostEqual(p["response_db"], exact, delta=0.1, msg=p["frequency_hz"])
        self.assertEqual(len(got["steps"]), len(grid))
        for step, hz in zip(got["steps"], grid):
            # The library's bin is the strongest of the frame: the step's, to half a bin.
            self.assertLessEqual(abs(step["bin"] - hz * 4096 / RATE), 0.5 + 1e-9)
            self.assertEqual(step["fundamental_hz"], int(step["bin"] * RATE / 4096))
            self.assertGreater(step["fundamental_power"], step["second_power"])
            self.assertIn(step["freq_check"], (True, False))
        noise = self.record("noise.wav", samples=[0.0] * len(stimulus), noise_dbfs=-20)
        self.assertEqual(self.response(noise, *self.STEPS, status=1)["reasons"], ["no_sweep"])


MASK = """[response]
sweep = [20, 20000]
seconds = 1
level_dbfs = -6
upper = [[50, 1], [16000, 1]]
lower = [[50, -1], [16000, -1]]
"""


def grid_index(hz, per_octave):
    """Where hz lies on the base-ten grid of per_octave points an octave."""
    return 10 * per_octave / 3 * math.log10(hz / 1000)


class ResponseReportTests(Recordings):
    """The formats carry the same points and verdicts; the failing points are listed with how far out."""

    def setUp(self):
        super().setUp()
        self.gapped = self.gapped_recording()  # it fails a +/-1 dB mask
        self.flat = self.record("flat.wav", delay=3)
        self.plan = self.write_plan(MASK)

    def test_a_gap_spliced_into_the_sweep_fails_the_mask_and_the_flat_path_passes_it(self):
        passed = self.response(self.flat, "--plan", self.plan)
        self.assertEqual((passed["status"], passed["reasons"], passed["failures"]), ("pass", [], []))
        failed = self.response(self.gapped, "--plan", self.plan, status=1)
        self.assertTrue({"response_low", "response_high"} & set(failed["reasons"]), failed["reasons"])
        self.assertGreater(len(failed["failures"]), 0)
        by_hz = {p["frequency_hz"]: p for p in failed["points"]}
        for failure in failed["failures"]:
            point = by_hz[failure["frequency_hz"]]
            self.assertIn(failure["reason"], point["reasons"])
            # How far out: past the +/-1 dB curve by exactly this much.
            beyond = point["response_db"] - 1 if failure["reason"] == "response_high" else -1 - point["response_db"]
            self.assertAlmostEqual(failure["by_db"], beyond, places=9)
            self.assertGreater(failure["by_db"], 0)
        self.assertEqual(sum(len(p["reasons"]) for p in failed["points"]), len(failed["failures"]))

    def test_the_points_lie_on_the_grid_asked_for(self):
        for resolution, per_octave in (("1/3", 3), ("12", 12), (None, 24)):
            with self.subTest(resolution=resolution):
                args = ["--resolution", resolution] if resolution else []
                points = self.response(self.flat, *SWEEP, *args)["points"]
                indices = [grid_index(p["frequency_hz"], per_octave) for p in points]
                self.assertEqual([round(i) for i in indices], list(range(round(indices[0]), round(indices[0]) +
                                                                         len(indices))))
                self.assertLess(max(abs(i - round(i)) for i in indices), 1e-6)
                self.assertGreaterEqual(points[0]["frequency_hz"], 20 / 1.001)
                self.assertLessEqual(points[-1]["frequency_hz"], 20000 * 1.001)

    def test_json_lines_csv_and_text_carry_the_json_documents_figures(self):
        doc = self.response(self.gapped, "--plan", self.plan, status=1)
        fields = ["frequency_hz", "response_db", "phase_deg"] + [f"h{k}_db" for k in range(2, 11)] + [
            "thd_db", "hohd_db", "snr_db"]
        self.assertEqual(list(doc["points"][0]), fields + ["reasons"])

        lines = run("response", self.gapped, "--plan", self.plan, "--jsonl")
        self.assertEqual(lines.status, 1, lines)
        records = [json.loads(line) for line in lines.out.splitlines()]
        self.assertEqual([r["type"] for r in records], ["point"] * len(doc["points"]) + ["response", "summary"])
        for record, point in zip(records, doc["points"]):
            self.assertEqual({k: record[k] for k in point}, point)
        self.assertEqual(records[-2]["failures"], doc["failures"])
        self.assertEqual(records[-1]["exit_status"], 1)

        table = run("response", self.gapped, "--plan", self.plan, "--csv")
        self.assertEqual(table.status, 1, table)
        rows = list(csv.DictReader(io.StringIO(table.out)))
        self.assertEqual(len(rows), len(doc["points"]))
        for row, point in zip(rows, doc["points"]):
            for name in fields:
                self.assertEqual(float(row[name]) if row[name] else None, point[name])
            self.assertEqual(row["reasons"].split(), point["reasons"])

        text = run("response", self.gapped, "--plan", self.plan)
        self.assertEqual(text.status, 1, text)
        self.assertIn("frequency_hz response_db", text.out)
        verdict = [line for line in text.out.splitlines() if line.startswith(f"{self.gapped}: FAIL: ")]
        self.assertEqual(len(verdict), 1, text.out)
        for failure in doc["failures"]:
            self.assertIn(f"  {failure['reason']} at {failure['frequency_hz']:.1f} Hz: {failure['by_db']:.2f} dB",
                          text.out)

    def test_several_recordings_end_with_the_worst_status(self):
        cases = [
            ([self.flat], 0),
            ([self.flat, self.gapped], 1),
            ([self.flat, self.dir / "missing.wav", self.gapped], 2),
        ]
        for recordings, status in cases:
            with self.subTest(status=status):
                result = run("response", *recordings, "--plan", self.plan, "--json")
                self.assertEqual(result.status, status, result)
                doc = json.loads(result.out)
                self.assertEqual([r["file"] for r in doc["responses"]], [str(r) for r in recordings])
                self.assertEqual(doc["summary"]["exit_status"], status)
                if status == 2:
                    self.assertEqual(doc["responses"][1]["status"], "error")
                    self.assertIn("missing.wav", result.err)

    def test_the_plot_is_valid_svg_with_the_response_its_mask_and_distortion_and_renders(self):
        limits = "max_thd_db = [[100, -30], [10000, -40]]\nmax_hohd_db = [[100, -50], [10000, -50]]\n"
        plan = self.write_plan(MASK + limits, "plot.toml")
        svg = self.dir / "response.svg"
        doc = self.response(self.gapped, "--plan", plan, "--plot", svg, status=1)
        root = ET.parse(svg).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        paths = {e.get("id"): e.get("d") for e in root.iter(SVG + "path")}
        for name in ("response", "mask-upper", "mask-lower", "thd", "hohd", "thd-limit", "hohd-limit"):
            self.assertTrue(paths.get(name, "").startswith("M"), name)
        # The response's line has one vertex a point.
        self.assertEqual(paths["response"].count("M") + paths["response"].count("L"), len(doc["points"]))
        circles = [e for e in root.iter(SVG + "circle") if e.get("class") == "failure"]
        self.assertEqual([(c.get("data-reason"), float(c.get("data-hz"))) for c in circles],
                         [(f["reason"], round(f["frequency_hz"], 3)) for f in doc["failures"]])
        renderer = shutil.which("rsvg-convert")
        self.assertIsNotNone(renderer, "rsvg-convert (Debian librsvg2-bin, scripts/setup.sh) renders the picture")
        png = self.dir / "response.png"
        rendered = subprocess.run([renderer, "-o", png, svg], capture_output=True, timeout=60)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        header = png.read_bytes()[:24]
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (1000, 640))


class ResponsePlanTests(Recordings):
    def test_a_floating_mask_takes_out_the_units_sensitivity_and_an_absolute_one_does_not(self):
        quiet = self.record("quiet.wav", gain=10 ** (-9 / 20))
        absolute = self.response(quiet, "--plan", self.write_plan(MASK), status=1)
        self.assertEqual(absolute["reasons"], ["response_low"])
        self.assertEqual(len(absolute["failures"]), len(band(absolute["points"])))
        for failure in absolute["failures"]:
            self.assertAlmostEqual(failure["by_db"], 8, delta=0.1)
        for floating in ("reference_hz = 1000\n", "fit_hz = [300, 3000]\n"):
            with self.subTest(floating):
                got = self.response(quiet, "--plan", self.write_plan(MASK + floating))
                self.assertEqual(got["reasons"], [])
                self.assertAlmostEqual(got["offset_db"], 9, delta=0.05)

    def test_distortion_above_its_limit_curve_fails_at_those_points(self):
        amplitude = 10 ** (-6 / 20)
        rec = self.record("distorting.wav", poly=[1.0, 2 * 10 ** (-30 / 20) / amplitude])  # h2 at -30 dB
        got = self.response(rec, "--plan", self.write_plan(MASK.replace("1]", "3]").replace("-1]", "-3]") +
                                                           "max_thd_db = [[100, -35], [5000, -35]]\n"), status=1)
        self.assertEqual(got["reasons"], ["thd_curve"])
        failing = [f["frequency_hz"] for f in got["failures"]]
        self.assertEqual(failing, [p["frequency_hz"] for p in got["points"] if 100 <= p["frequency_hz"] <= 5000])
        for failure in got["failures"]:
            self.assertAlmostEqual(failure["by_db"], 5, delta=0.5)

    def test_a_json_plan_reads_as_the_toml_one_and_the_command_line_overrides_its_stimulus(self):
        toml_plan = self.write_plan(MASK)
        json_plan = self.write_plan(json.dumps({"response": {"sweep": [20, 20000], "seconds": 1, "level_dbfs": -6,
                                                             "upper": [[50, 1], [16000, 1]],
                                                             "lower": [[50, -1], [16000, -1]]}}), "plan.json")
        gapped = self.gapped_recording()
        from_toml = self.response(gapped, "--plan", toml_plan, status=1)
        self.assertEqual(self.response(gapped, "--plan", json_plan, status=1), from_toml)
        # The plan's sweep is not the one recorded; the command line's is.
        wrong = self.write_plan(MASK.replace("seconds = 1", "seconds = 3"), "wrong.toml")
        self.assertIn("no_sweep", self.response(gapped, "--plan", wrong, status=1)["reasons"])
        self.assertEqual(self.response(gapped, "--plan", wrong, *SWEEP, status=1)["points"], from_toml["points"])

    def test_the_reading_settings_come_from_the_plan_unless_the_command_line_gives_them(self):
        gapped = self.gapped_recording()
        plain = self.response(gapped, *SWEEP)["points"]
        smoothed = self.response(gapped, *SWEEP, "--smoothing", "1/3")["points"]
        self.assertNotEqual([p["response_db"] for p in smoothed], [p["response_db"] for p in plain])
        plan = self.write_plan(MASK + "smoothing = 3\nresolution = \"1/12\"\nmin_level_dbfs = -20\n", "settings.toml")
        # A -6 dBFS sweep reads about -6 dBFS (0 dBFS: a full-scale sine's RMS): silent under a -3 dBFS
        # minimum from the command line, not under the plan's -20.
        self.assertIn("silent", self.response(gapped, "--plan", plan, "--min-level-dbfs", -3, status=1)["reasons"])
        from_plan = self.response(gapped, "--plan", plan, status=1)
        self.assertEqual(from_plan["points"], self.response(gapped, *SWEEP, "--smoothing", 3, "--resolution", 12,
                                                            "--plan", plan, status=1)["points"])
        self.assertEqual(len(from_plan["points"]), len(self.response(gapped, *SWEEP, "--resolution", 12)["points"]))
        smoothed_12 = self.response(gapped, *SWEEP, "--resolution", 12, "--smoothing", 3)["points"]
        self.assertEqual([p["response_db"] for p in from_plan["points"]], [p["response_db"] for p in smoothed_12])

    def test_a_plan_it_cannot_use_is_refused_naming_the_key(self):
        cases = [
            ("an unknown key", MASK + "uper = [[50, 1], [16000, 1]]\n", "response.uper: unknown setting"),
            ("one point", MASK + "max_thd_db = [[100, -30]]\n", "max_thd_db needs two points"),
            ("falling frequencies", MASK.replace("[[50, 1], [16000, 1]]", "[[2000, 1], [50, 1]]"), "increase"),
            ("not a point", MASK + "max_hohd_db = [[100, -50], 7]\n", "response.max_hohd_db[1]: must be [Hz, dB]"),
            ("both normalisations", MASK + "reference_hz = 1000\nfit_hz = [300, 3000]\n", "not both"),
            ("a polarity word", MASK + 'polarity = "reversed"\n', "response.polarity"),
            ("a sweep and steps", MASK + "steps = [100, 1000]\n", "sweep or steps, not both"),
            ("steps keys with a sweep", MASK + "per_octave = 3\n", "response.per_octave: goes with steps"),
            ("a resolution", MASK + 'resolution = "1/x"\n', "response.resolution"),
            ("a resolution of steps", "[response]\nsteps = [100, 1000]\nresolution = 6\n",
             "response.resolution: goes with sweep"),
            ("no [response]", "device = \"phone\"\n", "has no [response] table"),
            ("no stimulus", "[response]\nupper = [[20, 1], [20000, 1]]\n", "names no stimulus"),
            ("a setting under both its names", MASK + "min_level = -20\nmin_level_dbfs = -20\n",
             "min_level and min_level_dbfs are one setting"),
        ]
        for name, text, needle in cases:
            with self.subTest(name):
                result = run("response", self.played, "--plan", self.write_plan(text))
                self.assertEqual(result.status, 2, result)
                self.assertIn(needle, result.err)
                self.assertEqual(result.out, "")

    def test_analyze_accepts_a_plan_with_a_response_table(self):
        tone = self.dir / "tone.wav"
        self.assertEqual(run("generate", "--freq", 1000, tone).status, 0)
        result = run("analyze", tone, "--plan", self.write_plan('device = "phone"\n' + MASK))
        self.assertEqual(result.status, 0, result)


class ResponseUsageTests(TempDir):
    def test_what_the_command_cannot_do_is_refused_in_one_line(self):
        played = self.dir / "played.wav"
        self.assertEqual(run("generate", *SWEEP, played).status, 0)
        cases = [
            ("no stimulus", [played], "give the stimulus"),
            ("no recording", SWEEP, "files is required"),
            ("a plot of two", [played, played, *SWEEP, "--plot", self.dir / "p.svg"], "one recording"),
            ("a plot on stdout", [played, *SWEEP, "--plot", "-"], "--plot needs a file name"),
            ("a plot over the input", [played, *SWEEP, "--plot", played], "is an input"),
            ("a channel it lacks", [played, *SWEEP, "--channel", 1], "--channel 1: the recording has 1 channel"),
            ("a resolution", [played, *SWEEP, "--resolution", "1/x"], "not a fraction of an octave"),
            ("seconds without a sweep", [played, "--steps", "100:1000", "--seconds", 2], "--seconds requires --sweep"),
            ("a resolution of steps", [played, "--steps", "100:1000", "--resolution", 6], "go with --sweep"),
            ("a level without a stimulus", [played, "--plan", played, "--level-dbfs", -12], "--level-dbfs goes with"),
            ("two formats", [played, *SWEEP, "--json", "--csv"], "excludes"),
        ]
        for name, args, needle in cases:
            with self.subTest(name):
                result = run("response", *args)
                self.assertEqual(result.status, 2, result)
                self.assertIn(needle, result.err)
                self.assertEqual(result.err.count("\n"), 1, result)
        self.assertTrue(played.exists())

class LimitsTests(Recordings):
    """A mask derived from golden units: their mean and spread per point, read back by response."""

    def setUp(self):
        super().setUp()
        gains = [0.47, 0.5, 0.52, 0.49, 0.55]  # units of one batch, a little apart in sensitivity
        self.goldens = [self.record(f"golden{i}.wav", SPEAKER, delay=20 + i, noise_dbfs=-70, gain=g, seed=i)
                        for i, g in enumerate(gains)]

    def test_the_plan_holds_the_goldens_mean_and_spread_and_judges_units_by_it(self):
        plan = self.dir / "golden.toml"
        result = run("limits", *self.goldens, *SWEEP, "--resolution", "1/6", "-k", 3, "--floor-db", 0.5,
                     "--reference-hz", 1000, "-o", plan)
        self.assertEqual(result.status, 0, result)
        self.assertIn("golden.toml: a mask of", result.out)
        table = tomllib.loads(plan.read_text())["response"]
        self.assertEqual((table["reference_hz"], table["resolution"], table["polarity"]), (1000, 6, "normal"))
        self.assertEqual((table["sweep"], table["seconds"], table["level_dbfs"]), ([20, 20000], 1, -6))
        # The curves, recomputed here from each golden's own response.
        units = [self.response(g, *SWEEP, "--resolution", "1/6") for g in self.goldens]
        self.assertEqual(len(table["upper"]), len(units[0]["points"]))
        for i, ((hz, db), (low_hz, low_db)) in enumerate(zip(table["upper"], table["lower"])):
            values = []
            for unit in units:
                points = unit["points"]
                at_ref = next(p["response_db"] for p in points if abs(p["frequency_hz"] - 1000) < 1e-6)
                values.append(points[i]["response_db"] - at_ref)
            self.assertEqual(hz, units[0]["points"][i]["frequency_hz"])
            width = max(3 * statistics.stdev(values), 0.5)
            self.assertAlmostEqual(db, statistics.mean(values) + width, places=9)
            self.assertEqual(low_hz, hz)
            self.assertAlmostEqual(low_db, statistics.mean(values) - width, places=9)
        for golden in self.goldens:
            self.assertEqual(self.response(golden, "--plan", plan)["reasons"], [])
        # A unit with 3 dB more at its peak, and the batch's path with a gap, fail it.
        louder = SPEAKER[:1] + [rbj("peaking", 3000, 2, RATE, 9.0)] + SPEAKER[2:]
        odd = self.record("odd.wav", louder, delay=20, noise_dbfs=-70, gain=0.5)
        self.assertIn("response_high", self.response(odd, "--plan", plan, status=1)["reasons"])
        inverted = self.record("inverted.wav", SPEAKER, delay=20, noise_dbfs=-70, gain=-0.5)
        self.assertEqual(self.response(inverted, "--plan", plan, status=1)["reasons"], ["polarity"])

    def test_a_stepped_plan_is_derived_and_read_back(self):
        steps = ["--steps", "200:5000", "--per-octave", 3]
        played = self.dir / "steps.wav"
        self.assertEqual(run("generate", *steps, played).status, 0)
        _, _, stimulus = read_wav(played)
        goldens = [self.record(f"steps{i}.wav", SPEAKER, delay=30, noise_dbfs=-70, gain=g, samples=stimulus, seed=i)
                   for i, g in enumerate([0.45, 0.5, 0.55])]
        plan = self.dir / "steps.toml"
        self.assertEqual(run("limits", *goldens, *steps, "-o", plan).status, 0)
        table = tomllib.loads(plan.read_text())["response"]
        self.assertEqual((table["steps"], table["per_octave"]), ([200, 5000], 3))
        self.assertEqual(len(table["upper"]), len(iso_grid(200, 5000, 3)))
        for golden in goldens:
            self.assertEqual(self.response(golden, "--plan", plan)["reasons"], [])
        quiet = self.record("quiet-steps.wav", SPEAKER, delay=30, noise_dbfs=-70, gain=0.2, samples=stimulus)
        self.assertIn("response_low", self.response(quiet, "--plan", plan, status=1)["reasons"])

    def test_a_recording_no_golden_unit_made_writes_nothing(self):
        rng = random.Random(3)
        noise = write_mono(self.dir / "noise.wav", RATE, [rng.gauss(0, 3000) for _ in range(len(self.stimulus))])
        plan = self.dir / "golden.toml"
        result = run("limits", *self.goldens[:2], noise, *SWEEP, "-o", plan)
        self.assertEqual(result.status, 2, result)
        self.assertIn("noise.wav: no_sweep: not a golden unit's response", result.err)
        self.assertFalse(plan.exists())

class ResponseExampleTests(Recordings):
    """The README's failing response check, made again as it says: its output and its picture."""

    ROOT = pathlib.Path(__file__).resolve().parents[2]

    def test_the_readme_shows_what_the_tool_prints_and_draws(self):
        amplitude = 10 ** (-6 / 20)
        recording = self.record("speaker.wav", SPEAKER, delay=24, gain=SPEAKER_GAIN,
                                poly=[1.0, 2 * 10 ** (-42 / 20) / amplitude])
        self.assertEqual(recording.name, "speaker.wav")
        example = self.ROOT / "examples" / "response"
        shutil.copy(example / "speaker-response.toml", self.dir)
        readme = (self.ROOT / "README.md").read_text()
        command = "toneprobe response speaker.wav --plan speaker-response.toml --plot speaker-response.svg"
        start = readme.index(f"$ {command}\n") + len(command) + 3
        printed = readme[start:readme.index("$ echo $?\n1\n", start)]
        completed = subprocess.run([GIVEN.tool, *command.split()[1:]], capture_output=True, timeout=120, cwd=self.dir)
        result = Run(command.split()[1:], completed)
        self.assertEqual(result.status, 1, result)
        self.assertEqual(result.out, printed)
        drawn = (self.dir / "speaker-response.svg").read_text()
        self.assertEqual(drawn, (example / "speaker-response.svg").read_text())
        self.assertIn("](examples/response/speaker-response.svg)", readme)

if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
