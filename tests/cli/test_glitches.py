#!/usr/bin/env python3
"""Glitch detection on files with known faults spliced in: `analyze
--glitches` finds each at its time with its kind and duration, and a
clean tone with noise at -60 dBFS gives no event.

    python3 test_glitches.py --tool build/.../toneprobe [unittest arguments, e.g. AnalyzeGlitchTests]
"""
import json
import math
import os
import pathlib
import random
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from cli_support import MS, RATE, file_record, noisy_tone, run, splice_zeros, write_wav, parse_arguments, run_tests


# --- faults spliced into a tone ------------------------------------------------

def splice_tone_removed(s, at, ms, hz=1000.0, amplitude=10000.0):
    for n in range(at, at + int(ms * MS * RATE)):
        s[n] -= amplitude * math.sin(2 * math.pi * hz * n / RATE)


def splice_drop(s, at, ms, db, hz=1000.0, amplitude=10000.0):
    gain = 10 ** (db / 20)
    for n in range(at, at + int(ms * MS * RATE)):
        s[n] -= (1 - gain) * amplitude * math.sin(2 * math.pi * hz * n / RATE)


def splice_phase(s, at, degrees, hz=1000.0, amplitude=10000.0):
    shift = math.radians(degrees)
    for n in range(at, len(s)):
        t = 2 * math.pi * hz * n / RATE
        s[n] += amplitude * (math.sin(t + shift) - math.sin(t))


def splice_click(s, at, size):
    s[at] += size


def faded_in(s, ms):
    """The start of s under a raised-cosine fade-in of ms milliseconds."""
    length = int(ms * MS * RATE)
    for n in range(length):
        s[n] *= 0.5 - 0.5 * math.cos(math.pi * n / length)
    return s


def drifting_tone(seconds, deviation, hz=1000.0, amplitude=10000.0, seed=7):
    """A tone whose frequency wanders by +/- deviation Hz, once, over the whole signal."""
    rng = random.Random(seed)
    noise_rms = 32768 / math.sqrt(2) * 1e-3
    length = int(seconds * RATE)
    phase = 0.0
    samples = []
    for n in range(length):
        phase += 2 * math.pi * (hz + deviation * math.sin(2 * math.pi * n / length)) / RATE
        samples.append(amplitude * math.sin(phase) + rng.gauss(0.0, noise_rms))
    return samples


class AnalyzeGlitchTests(unittest.TestCase):
    """analyze --glitches on files: every spliced fault found at its time
    with its kind and duration; a clean tone with noise at -60 dBFS gives
    no event and passes."""

    FAULTS = [
        # name, splice, kind, at (s), duration (s)
        ("zeros", lambda s, at: splice_zeros(s, at, 8), "zeros", 0.3001, 0.008),
        ("gap", lambda s, at: splice_tone_removed(s, at, 25), "gap", 0.4203, 0.025),
        ("amplitude drop", lambda s, at: splice_drop(s, at, 40, -10), "amplitude_drop", 0.5507, 0.040),
        ("click", lambda s, at: splice_click(s, at, 9000), "click", 0.6109, 1 / RATE),
        ("phase jump", lambda s, at: splice_phase(s, at, 120), "phase_jump", 0.7311, 1 / RATE),
    ]

    @classmethod
    def setUpClass(cls):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-glitch-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_clean_tone_gives_no_event(self):
        path = write_wav(self.dir / "clean.wav", [noisy_tone(1.0)], RATE)
        status, out, err = run("analyze", path, "--glitches", "--expect", "1000", "--json")
        self.assertEqual((status, err), (0, ""), out)
        record = file_record(out)
        self.assertEqual((record["verdict"], record["glitches"]), ("pass", []))

    def test_every_spliced_fault_is_found_at_its_time(self):
        for name, splice, kind, at_s, duration in self.FAULTS:
            with self.subTest(name):
                samples = noisy_tone(1.0)
                splice(samples, round(at_s * RATE))
                path = write_wav(self.dir / f"{kind}.wav", [samples], RATE)
                status, out, err = run("analyze", path, "--glitches", "--json")
                self.assertEqual(status, 1, err)
                record = file_record(out)
                # The frames holding the fault may fail too (no_tone): the file fails for the glitch.
                self.assertEqual((record["verdict"], record["reasons"][-1]), ("fail", "glitch"))
                glitches = record["glitches"]
                self.assertEqual([g["kind"] for g in glitches], [kind], glitches)
                self.assertAlmostEqual(glitches[0]["time_s"], at_s, delta=MS)
                self.assertAlmostEqual(glitches[0]["duration_s"], duration, delta=MS)
                self.assertEqual(glitches[0]["channel"], 0)

    def test_all_faults_in_one_file_in_order_in_text_and_json_lines(self):
        samples = noisy_tone(1.0)
        for _, splice, _, at_s, _ in self.FAULTS:
            splice(samples, round(at_s * RATE))
        path = write_wav(self.dir / "all.wav", [samples], RATE)
        status, out, _ = run("analyze", path, "--glitches", "--jsonl")
        self.assertEqual(status, 1)
        summary = [json.loads(line) for line in out.splitlines() if '"type":"file"' in line][0]
        self.assertEqual([g["kind"] for g in summary["glitches"]], [f[2] for f in self.FAULTS])
        status, text, _ = run("analyze", path, "--glitches")
        self.assertEqual(status, 1)
        lines = [line for line in text.splitlines() if line.startswith("glitch: ")]
        self.assertEqual(len(lines), len(self.FAULTS), text)
        self.assertIn("glitch: channel 0 at 0.3001 s: zeros, 8.000 ms", lines[0])

    def test_without_the_option_no_glitch_is_looked_for(self):
        samples = noisy_tone(1.0)
        splice_zeros(samples, 18000, 8)  # mid-frame 4 (16384 ... 20479), where the window sees it
        path = write_wav(self.dir / "unasked.wav", [samples], RATE)
        status, out, _ = run("analyze", path, "--json")
        record = file_record(out)
        self.assertNotIn("glitches", record)
        # The frame holding the gap reads it as noise (SNR about 4 dB), but no glitch is named.
        self.assertEqual((status, record["reasons"]), (1, ["no_tone"]))


    def test_a_silent_start_is_passed_over_and_a_dropout_after_it_found(self):
        samples = noisy_tone(1.0)
        splice_zeros(samples, 0, 42)
        splice_zeros(samples, round(0.6 * RATE), 10)
        path = write_wav(self.dir / "silent_start.wav", [samples], RATE)
        status, out, _ = run("analyze", path, "--glitches", "--json")
        self.assertEqual(status, 1)
        record = file_record(out)
        # The first frame, half silence, has no tone; the file fails for the dropout too.
        self.assertEqual(record["reasons"], ["no_tone", "glitch"])
        self.assertEqual([(g["kind"], g["time_s"]) for g in record["glitches"]], [("zeros", 0.6)])
        search = record["glitch_search"][0]
        self.assertTrue(search["searched"])
        self.assertAlmostEqual(search["from_s"], 0.042, delta=MS)
        self.assertIn("glitches were looked for from 0.0420 s on", " ".join(record["notes"]))

    def test_the_search_covers_the_frames_analysed_and_no_more(self):
        # Dropouts at 0.05 s (in frame 0), 0.15 s (in frame 1) and 0.3 s,
        # after both frames yet within the blocks read to fill them.
        samples = noisy_tone(1.0)
        for at in (0.05, 0.15, 0.3):
            splice_zeros(samples, round(at * RATE), 10)
        path = write_wav(self.dir / "past_the_frames.wav", [samples], RATE)
        for selection, found in [([], [0.05, 0.15, 0.3]), (["--frames", 2], [0.05, 0.15]),
                                 (["--offset", 4800, "--frames", 1], [0.15])]:
            with self.subTest(selection=selection):
                status, out, err = run("analyze", path, "--glitches", *selection, "--json")
                self.assertEqual((status, err), (1, ""), out)
                self.assertEqual([(g["kind"], g["time_s"]) for g in file_record(out)["glitches"]],
                                 [("zeros", at) for at in found])

    def test_fade_ins_and_a_slow_drift_give_no_event(self):
        for name, samples in [(f"{ms} ms fade-in", faded_in(noisy_tone(1.0), ms)) for ms in (5, 10, 20)] + [
                ("drift of +/-20 Hz", drifting_tone(1.0, 20))]:
            with self.subTest(name):
                path = write_wav(self.dir / "steady.wav", [samples], RATE)
                status, out, err = run("analyze", path, "--glitches", "--json")
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(file_record(out)["glitches"], [])

    def test_a_search_that_could_not_run_fails_the_file_in_every_format(self):
        # (what, samples, what the note says)
        cases = [("silence", [0.0] * RATE, "no steady tone in any frame-long stretch"),
                 ("30 Hz tone", noisy_tone(1.0, hz=30.0), "its tone lies below 46.9 Hz")]
        for what, samples, note in cases:
            with self.subTest(what):
                path = write_wav(self.dir / "unsearched.wav", [samples], RATE)
                status, out, _ = run("analyze", path, "--glitches", "--json")
                self.assertEqual(status, 1)
                record = file_record(out)
                self.assertEqual(record["reasons"][-1], "no_glitch_search")
                self.assertEqual((record["glitches"], record["glitch_search"][0]["searched"]), ([], False))
                self.assertIn(note, " ".join(record["notes"]))
                status, out, _ = run("analyze", path, "--glitches", "--jsonl")
                self.assertEqual(status, 1)
                lines = [json.loads(line) for line in out.splitlines()]
                self.assertIn("no_glitch_search", [r for r in lines if r["type"] == "file"][0]["reasons"])
                status, text, _ = run("analyze", path, "--glitches")
                self.assertEqual(status, 1)
                self.assertIn("glitches: none found; not looked for in channel 0 (no_glitch_search)", text)
                self.assertRegex(text, r"unsearched.wav: FAIL, .*no_glitch_search\)")
                self.assertIn(note, text)
        # The 30 Hz tone's frames pass: without --glitches, so does the file.
        self.assertEqual(run("analyze", path).status, 0)

    def test_every_glitch_is_written_as_it_comes_and_the_document_lists_the_first_100(self):
        samples = noisy_tone(1.0)
        clicks = [round(0.05 * RATE) + 240 * i for i in range(150)]  # one every 5 ms
        for at in clicks:
            splice_click(samples, at, 6000)
        path = write_wav(self.dir / "clicks.wav", [samples], RATE)
        status, out, _ = run("analyze", path, "--glitches", "--json")
        self.assertEqual(status, 1)
        record = file_record(out)
        self.assertEqual([g["start_sample"] for g in record["glitches"]], clicks[:100])
        self.assertEqual(record["glitch_counts"],
                         {"zeros": 0, "gap": 0, "amplitude_drop": 0, "phase_jump": 0, "click": 150})
        self.assertEqual(record["glitches_omitted"], 50)
        status, out, _ = run("analyze", path, "--glitches", "--jsonl")
        lines = [json.loads(line) for line in out.splitlines()]
        events = [line for line in lines if line["type"] == "glitch"]
        self.assertEqual([g["start_sample"] for g in events], clicks)
        self.assertEqual((events[0]["file"], events[0]["kind"], events[0]["channel"]), (str(path), "click", 0))
        # Glitch records come among the frames, as they are found.
        self.assertLess(lines.index(events[0]), max(i for i, line in enumerate(lines) if line["type"] == "frame"))
        status, text, _ = run("analyze", path, "--glitches")
        self.assertEqual(sum(line.startswith("glitch: ") for line in text.splitlines()), 150)
        self.assertIn("glitches: 150 found (150 click)", text)

    def test_glitches_are_written_while_the_pipe_stays_open(self):
        samples = noisy_tone(2.0)
        splice_zeros(samples, round(0.3 * RATE), 10)
        data = b"".join(struct.pack("<h", max(-32768, min(32767, round(s)))) for s in samples)
        for option, seen in [("--jsonl", '"type":"glitch"'), (None, "glitch: channel 0 at 0.3000 s: zeros")]:
            with self.subTest(output=option):
                proc = subprocess.Popen([TOOL, "analyze", "-", "--raw", "--rate", str(RATE), "--channels", "1",
                                         "--glitches", *([option] if option else [])],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    proc.stdin.write(data[:len(data) // 2])  # up to 1 s
                    proc.stdin.flush()
                    out = b""
                    deadline = time.monotonic() + 10
                    while seen.encode() not in out:
                        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
                        self.assertTrue(ready, f"no glitch before the pipe closed; stdout so far: {out[-2000:]!r}")
                        chunk = os.read(proc.stdout.fileno(), 65536)
                        self.assertTrue(chunk, "stdout ended early")
                        out += chunk
                    self.assertIsNone(proc.poll(), "the tool waits for the rest of the open pipe")
                    proc.stdin.write(data[len(data) // 2:])
                    rest, _ = proc.communicate(timeout=10)
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual((out + rest).count(seen.encode()), 1)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    TOOL = arguments.tool
    run_tests(arguments)
