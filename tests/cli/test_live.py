#!/usr/bin/env python3
"""End-to-end tests of toneprobe's live commands (devices, loopback,
monitor), against a real PulseAudio server that each test class starts for
itself (as root, with a private XDG_RUNTIME_DIR, a null sink made the
default sink and its monitor the default source) and stops at its end;
PortAudio reaches it through ALSA's pulse plugin, pointed at it by an
asoundrc in a HOME of the tests' own, never the machine's configuration.
Every run of the tool and every wait has a deadline, so nothing here can
hang.  tests/cli/CMakeLists.txt runs this file's classes alone, one at a
time, and only where pulseaudio is installed.

    python3 test_live.py --tool build/.../toneprobe [unittest arguments, e.g. LoopbackTests]
"""
import hashlib
import json
import math
import os
import pathlib
import shutil
import signal
import sqlite3
import struct
import subprocess
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ET

from cli_support import (MS, RATE, SVG, file_record, generate, noisy_tone, run, splice_zeros, without, write_wav,
                         parse_arguments, run_tests)

# How far repeated runs' round trips may differ: a loaded host's callbacks
# and the server's resampler move a run's timing by a few tenths of a
# millisecond (0.25 ms seen at 48 kHz, 0.28 ms at 32 kHz); a change in the
# path's buffering moves it by a host period, 5 ms or more.
LATENCY_SPREAD_MS = 1.0


class LiveUsageTests(unittest.TestCase):
    """What the live commands refuse before they touch a device: one line,
    exit 2."""

    def test_refusals(self):
        cases = [
            (["loopback", "--csv"], "--csv is for files"),
            (["loopback", "--seconds", "1", "--splice-gap", "0.995:10"], "does not lie inside the 1 s tone"),
            (["loopback", "--splice-gap", "1:x"], "is not SECONDS:MS"),
            (["loopback", "--freq", "30000"], "is not below half the sample rate"),
            (["loopback", "--freq", "1000,2000,3000", "--channels", "2"], "3 frequencies for 2 channels"),
            (["monitor", "--json"], "give --seconds or use --jsonl"),
            (["monitor", "--rate", "100"], "--rate"),
            # Quieter, every sample of the tone rounds to 0.
            (["loopback", "--tone-dbfs", "-100"], "'-100' is not a number from -96 and up to 0"),
            (["loopback", "--seconds", "3600", "--rate", "384000", "--channels", "32"], "give at most 87 s"),
            # A sweep or steps: judged as response judges a file, the tone's checks and store aside.
            (["loopback", "--sweep", "20:20000", "--expect", "1000"], "--expect is a check of the tone"),
            (["loopback", "--sweep", "20:20000", "--settle", "0.1"], "--settle goes with the tone or --steps"),
            (["loopback", "--steps", "100:1000", "--unit", "SN-1"], "go with a store"),
            (["loopback", "--sweep", "20:20000", "--freq", "1000"], "--freq excludes --sweep"),
            (["loopback", "--sweep", "20:30000"], "F2 must not be above Nyquist (24000 Hz)"),
            (["loopback", "--sweep", "20:20000", "--seconds", "1", "--splice-gap", "1.1:10"],
             "does not lie inside the 1.03617 s sweep"),
            (["loopback", "--sweep", "20:20000", "--channel", "1"], "give --channel from 0 to 0"),
            (["loopback", "--steps", "100:1000", "--seconds", "1"], "--steps lasts its steps"),
            (["loopback", "--steps", "100:1000", "--resolution", "1/3"], "go with --sweep"),
            (["loopback", "--plot", "response.svg"], "--plot goes with --sweep or --steps"),
            (["loopback", "--lead", "1"], "--lead and --tail go with --sweep or --steps"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run(*args, env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent"})
                self.assertEqual((status, out), (2, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(message, err)


# --- a PulseAudio server of the tests' own -------------------------------------------

class PulseServer:
    """A PulseAudio server with a null sink, in a private runtime directory,
    and the environment that points ALSA (and so PortAudio) at it."""

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-pulse-"))
        runtime = self.dir / "run"
        home = self.dir / "home"
        runtime.mkdir(mode=0o700)
        home.mkdir()
        # handle_underrun: the plugin tells PortAudio when the stream ran
        # dry, so that the tool reports it as its own loss.
        (home / ".asoundrc").write_text("pcm.!default { type pulse\n handle_underrun true }\n"
                                        "ctl.!default { type pulse }\n")
        script = self.dir / "server.pa"
        script.write_text("load-module module-native-protocol-unix auth-anonymous=1\n"
                          "load-module module-null-sink sink_name=probe rate=48000\n"
                          "set-default-sink probe\nset-default-source probe.monitor\n")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                    "XDG_RUNTIME_DIR": str(runtime), "LANG": "C"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.log = open(self.dir / "server.log", "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--high-priority=yes", "--realtime=yes",
             "-F", str(script), "--log-target=stderr"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        socket = runtime / "pulse" / "native"
        deadline = time.monotonic() + 15
        while not socket.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"pulseaudio did not start: {(self.dir / 'server.log').read_text()[-2000:]}")
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ServerPerClass(unittest.TestCase):
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = PulseServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def tool(self, *args, timeout=60):
        return run(*args, env=self.server.env, timeout=timeout)

    def live(self, *args):
        """A run of the tool, tried again while the tool's own stream loses
        samples on a loaded host; any other outcome is the run's."""
        for _ in range(5):
            code, out, err = self.tool(*args)
            if not (code == 2 and "the tool's own stream lost samples" in err):
                return code, out, err
        self.fail(f"five runs in a row lost samples of the tool's own stream: {err}")


class LoopbackTests(ServerPerClass):
    """loopback through the null sink: the tone passes, checks fail with
    their reasons, a spliced gap is found at its time, the latency is
    measured and the same in every run, and the tool's own losses are
    reported as such."""

    def loopback(self, *args, status=0, seconds=1):
        code, out, err = self.tool("loopback", "--seconds", seconds, "--json", *args)
        record = file_record(out) if out else {}
        failing = [(f["frame"], f["reasons"]) for f in record.get("frame_results", []) if f["reasons"]]
        if status is not None:  # None: a verdict, either way
            self.assertEqual(code, status, (err, {k: record.get(k) for k in ("reasons", "glitches", "latency_ms")},
                                            failing))
        else:
            self.assertIn(code, (0, 1), err)
        return record, err

    def test_devices_lists_the_default_devices(self):
        code, out, err = self.tool("devices", "--json")
        self.assertEqual((code, err), (0, ""))
        devices = json.loads(out)["devices"]
        default = [d for d in devices if d["default_input"] and d["default_output"]]
        self.assertEqual(len(default), 1, devices)
        self.assertEqual(default[0]["host_api"], "ALSA")
        self.assertGreater(default[0]["input_channels"], 0)
        code, text, _ = self.tool("devices")
        self.assertEqual(code, 0)
        self.assertIn("(default input and output)", text)

    def test_a_tone_through_the_null_sink_passes(self):
        record, err = self.loopback("--expect", "1000", "--tolerance", "0.5", "--max-thd-db", "-60")
        self.assertEqual(err, "")
        self.assertEqual((record["verdict"], record["glitches"]), ("pass", []))
        self.assertEqual(record["frames"], RATE // 4096)
        self.assertEqual(record["passed_frames"], record["frames"])
        faults = record["stream_faults"]
        self.assertEqual((faults["input_overflows"], faults["output_underflows"], faults["ring_lost_frames"]),
                         (0, 0, 0))

    def test_a_tone_near_the_16_bit_floor_is_judged(self):
        # -91 dBFS is a peak below one 16-bit step: the tone plays at that
        # level and is judged, and the sequence, played no quieter than one
        # step, is found for the latency.
        for level in (-91, -96):
            with self.subTest(level=level):
                record, err = self.loopback("--tone-dbfs", level, "--min-level", "-100", status=None)
                self.assertEqual(err, "")
                self.assertGreater(record["latency_ms"], 0)
                self.assertEqual(record["frames"], RATE // 4096)
                levels = [f["level_dbfs"] for f in record["frame_results"]]
                self.assertTrue(all(level - 1 < x < level + 3 for x in levels), levels)

    def test_a_wrong_expected_frequency_fails_with_its_reason(self):
        record, _ = self.loopback("--freq", "1000", "--expect", "1500", status=1)
        self.assertEqual((record["verdict"], record["reasons"]), ("fail", ["frequency"]))
        self.assertEqual(record["passed_frames"], 0)

    def test_a_spliced_gap_is_reported_at_its_time(self):
        record, _ = self.loopback("--splice-gap", "0.4:12", status=1)
        # The frame holding the gap reads it as noise; the file fails for the glitch too.
        self.assertEqual(record["reasons"], ["no_tone", "glitch"])
        glitches = record["glitches"]
        self.assertEqual([g["kind"] for g in glitches], ["zeros"], glitches)
        self.assertAlmostEqual(glitches[0]["time_s"], 0.4, delta=MS)
        self.assertAlmostEqual(glitches[0]["duration_s"], 0.012, delta=MS)

    def test_latency_is_measured_and_repeatable(self):
        # A run whose second sequence came back at another lag met a path
        # that shifted its timing during the run (the server, not the
        # tool: it is reported as drift); such runs say nothing about
        # repeatability, so up to five runs give three that held.
        held = []
        for _ in range(5):
            record = self.loopback(seconds=0.5)[0]
            self.assertGreater(record["latency_ms"], 0)
            self.assertLess(record["latency_ms"], 500)
            if record["latency_drift_samples"] == 0:
                held.append(record)
            if len(held) == 3:
                break
        self.assertEqual(len(held), 3, "fewer than three of five runs kept their timing")
        latencies = [r["latency_ms"] for r in held]
        # The recording and the playback are timed apart on their
        # callbacks' clock, so how the two happened to start does not
        # enter: the runs agree to a fraction of a millisecond.
        self.assertLessEqual(max(latencies) - min(latencies), LATENCY_SPREAD_MS, latencies)

    def test_the_recording_is_kept(self):
        keep = self.server.dir / "kept"
        saved = [pathlib.Path(self.loopback("--save", keep, seconds=0.5)[0]["saved_recording"]) for _ in range(2)]
        self.assertNotEqual(saved[0], saved[1], "a run keeps its own recording")
        self.assertEqual(sorted(keep.iterdir()), sorted(saved))
        for path in saved:
            self.assertEqual(path.parent, keep)
            self.assertRegex(path.name, r"^loopback-\d{8}T\d{6}\.\d{3}Z(-\d+)?\.wav$")
            with wave.open(str(path)) as recording:
                self.assertEqual((recording.getframerate(), recording.getnchannels()), (RATE, 1))
                self.assertGreater(recording.getnframes(), RATE // 2)

    def test_a_stored_run_keeps_its_latency_glitches_and_tone_to_be_judged_again(self):
        store = self.server.dir / "loopback-runs.sqlite"
        keep = self.server.dir / "loopback-kept"
        cases = [
            ("a passing tone", ["--settle", "0.1", "--max-thd-db", "-60"], 0),
            ("a spliced gap", ["--splice-gap", "0.4:12"], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                record, err = self.loopback("--store", store, "--keep-recordings", keep, "--unit", "SN-L", *args,
                                            status=status)
                self.assertEqual(err, "")
                db = sqlite3.connect(store)
                run_id, latency, path, sha, verdict = db.execute(
                    "SELECT run_id, latency_ms, recording_path, input_sha256, status FROM runs "
                    "ORDER BY recorded_at DESC LIMIT 1").fetchone()
                frames = db.execute("SELECT count(*) FROM frames WHERE run_id = ?", (run_id,)).fetchone()[0]
                glitches = [json.loads(body) for body, in db.execute(
                    "SELECT body FROM run_notes WHERE run_id = ? AND kind = 'glitch' ORDER BY position", (run_id,))]
                db.close()
                self.assertEqual(latency, record["latency_ms"])
                self.assertEqual((verdict, frames), (record["verdict"], record["frames"]))
                self.assertEqual(glitches, record["glitches"])
                self.assertEqual(hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest(), sha)
                code, out, err = self.tool("recheck", "--store", store, run_id)
                self.assertEqual((code, err), (0, ""), out)
                self.assertIn(f"verdict {verdict} as stored", out)

    def test_a_ring_too_small_is_the_tools_own_overflow(self):
        code, out, err = self.tool("loopback", "--seconds", "0.5", "--ring-frames", "64")
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("the tool's own stream lost samples", err)
        self.assertIn("through no fault of the device", err)


class LoopbackRateTests(ServerPerClass):
    """loopback at the common rates below the null sink's 48 kHz, which the
    server resamples both ways: the tone passes with no loss of the tool's
    own, and the latency is the same in every run, as at 48 kHz.  An output that PortAudio starts on one host period used to
    run dry at once at a rate the server resamples, and the restarts
    consumed the stimulus before the output kept time."""

    RATES = [8000, 11025, 16000, 22050, 32000, 44100]  # the rest in LoopbackHighRateTests, each class within its time

    def test_every_common_rate_passes_with_a_repeatable_latency(self):
        for rate in self.RATES:
            with self.subTest(rate=rate):
                seconds = 0.5 if rate >= 16000 else 1  # a frame or more of tone
                held = []
                for _ in range(8):
                    code, out, err = self.tool("loopback", "--rate", rate, "--seconds", seconds, "--json")
                    if code == 2 and "the tool's own stream lost samples" in err:
                        # A loaded host that misses the callbacks' deadlines:
                        # the tool says so, and the run is tried again.
                        continue
                    self.assertEqual((code, err), (0, ""), out[-600:])
                    record = file_record(out)
                    self.assertEqual((record["verdict"], record["glitches"]), ("pass", []))
                    self.assertEqual(record["passed_frames"], record["frames"])
                    self.assertEqual(record["frames"], int(rate * seconds) // 4096)
                    if record["latency_drift_samples"] == 0:
                        held.append(record["latency_ms"])
                    if len(held) == 3:
                        break
                self.assertEqual(len(held), 3, "fewer than three of eight runs passed and kept their timing")
                self.assertLess(max(held), 500)
                # Or three sample periods at the lowest rates.
                self.assertLessEqual(max(held) - min(held), max(LATENCY_SPREAD_MS, 3000.0 / rate), held)


class LoopbackHighRateTests(LoopbackRateTests):
    """The same at the sink's rate and above it."""

    RATES = [48000, 88200, 96000, 176400, 192000]


def sweep_hz(t, f1, f2, seconds):
    """The synchronised sweep's frequency t seconds into it: F1 e^(t / L),
    L = round(F1 T / ln(F2 / F1)) / F1."""
    rate_l = round(f1 * seconds / math.log(f2 / f1)) / f1
    return f1 * math.exp(t / rate_l)


class LoopbackSweepTests(ServerPerClass):
    """loopback --sweep and --steps through the null sink, which passes 20 Hz
    to 20 kHz at its own 48 kHz unresampled, bit for bit: the recording
    reads as flat, normal polarity and passes a +/-1 dB mask, its points
    are those response reads in the file generate writes, and a gap
    spliced into the played sweep fails the mask where the sweep was."""

    SWEEP = ["--sweep", "20:20000", "--seconds", "1"]

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=self.server.dir))
        # +/-1 dB from an octave above the sweep's start: below it the
        # analysis's own edge (the fade-in's first octave) reads up to
        # 2.6 dB off, in generate's file as in the recording.
        self.plan = self.dir / "mask.toml"
        self.plan.write_text('[response]\nupper = [[40, 1], [20000, 1]]\nlower = [[40, -1], [20000, -1]]\n'
                             'polarity = "normal"\n')

    def sweep_record(self, *args, status):
        code, out, err = self.live("loopback", *self.SWEEP, "--tone-dbfs", "-6", "--json", *args)
        self.assertEqual((code, err), (status, ""), out[-800:])
        doc = json.loads(out)
        self.assertEqual(doc["summary"]["exit_status"], status)
        [record] = doc["responses"]
        return record

    def file_record(self, path):
        code, out, err = run("response", path, *self.SWEEP, "--level-dbfs", "-6", "--json", "--plan", self.plan)
        self.assertEqual((code, err), (0, ""), out[-800:])
        return json.loads(out)["responses"][0]

    def test_a_sweep_through_the_null_sink_is_flat_and_passes_a_1_db_mask(self):
        kept, plot = self.dir / "kept", self.dir / "response.svg"
        record = self.sweep_record("--plan", self.plan, "--save", kept, "--plot", plot, status=0)
        self.assertEqual((record["status"], record["reasons"], record["failures"]), ("pass", [], []))
        self.assertEqual(record["polarity"], "normal")
        band = [p for p in record["points"] if p["frequency_hz"] >= 40]
        self.assertGreater(len(band), 200)
        self.assertLessEqual(max(abs(p["response_db"]) for p in band), 0.1)
        # The same figures as response reads in the sweep generate writes:
        # the path is transparent, the judging the file's.
        generated = generate(self, self.dir / "generated.wav", *self.SWEEP, "--level-dbfs", "-6")
        as_file = self.file_record(generated)
        ignored = ("file", "notes", "delay_ms", "clarity")
        self.assertEqual(without(record, *ignored), without(as_file, *ignored))
        # The kept recording, from where the sweep was played, judged again.
        [saved] = kept.iterdir()
        self.assertEqual(record["notes"], [f"the recording is kept as {saved}"])
        self.assertEqual(without(self.file_record(saved), "file", "notes"), without(record, "file", "notes"))
        root = ET.parse(plot).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        # delay_ms: how much later the sweep came back than it was played,
        # on the stream's frames; the same order as the tone's round trip.
        code, out, err = self.live("loopback", "--seconds", "0.5", "--json")
        self.assertEqual((code, err), (0, ""), out[-800:])
        latency = file_record(out)["latency_ms"]
        self.assertLess(record["delay_ms"], 500)
        self.assertTrue(latency / 2 <= record["delay_ms"] <= 2 * latency, (record["delay_ms"], latency))

    def test_a_gap_spliced_into_the_sweep_fails_the_mask_where_the_sweep_was(self):
        record = self.sweep_record("--plan", self.plan, "--splice-gap", "0.5:20", status=1)
        self.assertEqual(record["status"], "fail")
        self.assertIn("response_low", record["reasons"])
        # The points far out lie where the sweep was while it was silenced.
        low, high = sweep_hz(0.5, 20, 20000, 1), sweep_hz(0.52, 20, 20000, 1)
        far = [f["frequency_hz"] for f in record["failures"] if f["by_db"] > 3]
        self.assertGreater(len(far), 0, record["failures"])
        self.assertTrue(all(low <= hz <= high for hz in far), (low, high, far))
        self.assertTrue(all(low / 2 <= f["frequency_hz"] <= 2 * high for f in record["failures"]), record["failures"])

    def test_a_stepped_sine_through_the_null_sink_passes_at_its_steps(self):
        code, out, err = self.live("loopback", "--steps", "100:10000", "--per-octave", "1", "--step-seconds", "0.15",
                                   "--plan", self.plan, "--csv")
        self.assertEqual((code, err), (0, ""), out[-800:])
        rows = out.splitlines()
        header = rows[0].split(",")
        points = [dict(zip(header, row.split(","))) for row in rows[1:] if row]
        self.assertEqual([round(float(p["frequency_hz"]), 2) for p in points],
                         [125.89, 251.19, 501.19, 1000.0, 1995.26, 3981.07, 7943.28])
        self.assertTrue(all(abs(float(p["response_db"])) <= 0.01 and p["reasons"] == "" for p in points), points)


class LoopbackResponseStoreTests(ServerPerClass):
    """loopback --sweep and --steps --store: each run one record with its
    points, verdict, reasons and who and where, as it printed them; `runs`
    lists it, `recheck` judges its kept recording again to the bit, the
    report draws it over its plan's mask, and a store that fails spools it
    for `store sync`."""

    SWEEP = ["--sweep", "20:20000", "--seconds", "1", "--tone-dbfs", "-6"]
    STEPS = ["--steps", "100:10000", "--per-octave", "1", "--step-seconds", "0.15"]
    WHO = ["--unit", "<b>SN-9</b>", "--station", "line 2", "--fixture", "F7", "--operator", "ana"]

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(dir=self.server.dir))
        self.plan = self.dir / "mask.toml"
        self.plan.write_text('[response]\nupper = [[40, 1], [20000, 1]]\nlower = [[40, -1], [20000, -1]]\n'
                             'polarity = "normal"\n')
        self.store = self.dir / "runs.sqlite"

    def stored(self, *args, status):
        """The run printed and the run the store keeps of it: its listing,
        summary and points."""
        code, out, err = self.live("loopback", *args, "--plan", self.plan, "--json", "--store", self.store, *self.WHO)
        self.assertEqual((code, err), (status, ""), out[-800:])
        [printed] = json.loads(out)["responses"]
        listed = runs_json(self.store, self.server.env)[0]
        db = sqlite3.connect(self.store)
        summary, path, sha = db.execute("SELECT summary, recording_path, input_sha256 FROM runs WHERE run_id = ?",
                                        (listed["run_id"],)).fetchone()
        points = db.execute("SELECT frequency_hz, response_db, passed, reasons, record FROM response_points "
                            "WHERE run_id = ? ORDER BY point_index", (listed["run_id"],)).fetchall()
        db.close()
        return printed, listed, json.loads(summary), points, path, sha

    def test_a_stored_sweep_or_steps_is_the_run_printed_and_judged_again_to_the_bit(self):
        keep = self.dir / "kept"
        cases = [  # (what was played, its arguments, its exit status)
            ("a sweep", [*self.SWEEP, "--resolution", "1/12"], 0),
            ("a stepped sine", self.STEPS, 0),
            ("a gap spliced into the sweep", [*self.SWEEP, "--splice-gap", "0.5:20"], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                printed, listed, summary, points, path, sha = self.stored(*args, "--keep-recordings", keep,
                                                                          status=status)
                self.assertEqual((listed["input"], listed["verdict"], listed["reasons"]),
                                 ("loopback recording", printed["status"], printed["reasons"]))
                self.assertEqual([listed[k] for k in ("unit", "station", "fixture", "operator")],
                                 ["<b>SN-9</b>", "line 2", "F7", "ana"])
                self.assertEqual(listed["plan"], str(self.plan))
                # delay, polarity, the steps' frames, the failing points: as printed, to the bit
                self.assertEqual(summary, without(printed, "points"))
                self.assertEqual(len(points), len(printed["points"]))
                for (hz, db, passed, reasons, record), shown in zip(points, printed["points"]):
                    self.assertEqual(json.loads(record), without(shown, "reasons"))
                    self.assertEqual((hz, db, reasons, passed),
                                     (shown["frequency_hz"], shown["response_db"], " ".join(shown["reasons"]),
                                      0 if shown["reasons"] else 1))
                # The recording judged, kept by its hash, judged again as response judges it.
                self.assertEqual(pathlib.Path(path).parent, keep)
                self.assertEqual(hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest(), sha)
                code, out, err = self.tool("recheck", "--store", self.store, listed["run_id"])
                self.assertEqual((code, err), (0, ""), out)
                self.assertIn(f"the same: {len(points)} points, every figure the same bits, verdict "
                              f"{printed['status']} as stored", out)
        self.assertTrue(any(p[3] == "response_low" for p in points), points)
        # The report draws the three over the plan's mask, the serial escaped.
        report = self.dir / "report.html"
        code, out, err = self.tool("report", "--store", self.store, "-o", report)
        self.assertEqual((code, err), (0, ""), out)
        text = report.read_text(encoding="utf-8")
        section = text[text.index('<section id="responses">'):]
        section = section[:section.index("</section>")]
        self.assertEqual(section.count("<svg"), 1)
        self.assertEqual((section.count('class="response pass"'), section.count('class="response fail"')), (2, 1))
        self.assertIn('class="mask"', section)
        self.assertIn("3 responses drawn (1 failed)", section)
        self.assertIn("&lt;b&gt;SN-9&lt;/b&gt;", text)
        self.assertNotIn("<b>SN-9</b>", text)

    def test_a_store_that_fails_costs_only_the_record(self):
        spool = self.dir / "spool"
        broken = self.dir / "no such dir" / "runs.sqlite"
        code, out, err = self.live("loopback", *self.STEPS, "--plan", self.plan, "--store", broken, "--spool", spool)
        self.assertEqual(code, 0, err)
        self.assertIn("PASS", out)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("the run was not stored", err)
        for _ in range(2):  # delivered once, however often it is synced
            code, out, err = self.tool("store", "sync", "--store", self.store, "--spool", spool)
            self.assertEqual(code, 0, err)
            [listed] = runs_json(self.store, self.server.env)
        db = sqlite3.connect(self.store)
        count, = db.execute("SELECT COUNT(*) FROM response_points WHERE run_id = ?", (listed["run_id"],)).fetchone()
        db.close()
        self.assertEqual((listed["verdict"], count), ("pass", 7))


def runs_json(store, env):
    """The runs of `store`, newest first, as `runs --json` lists them."""
    code, out, err = run("runs", "--store", store, "--json", env=env)
    assert code == 0, err
    return json.loads(out)["runs"]


class MonitorTests(ServerPerClass):
    """monitor: ends on time with --seconds, reporting frames and a tally,
    and reports a dropout in what another program plays."""

    def test_seconds_ends_on_time(self):
        start = time.monotonic()
        code, out, err = self.tool("monitor", "--seconds", "1.5", "--jsonl", timeout=20)
        elapsed = time.monotonic() - start
        self.assertEqual(code, 1, err)  # the null sink's monitor is silent
        self.assertGreaterEqual(elapsed, 1.5)
        self.assertLess(elapsed, 4.5)
        lines = [json.loads(line) for line in out.splitlines()]
        frames = [line for line in lines if line["type"] == "frame"]
        tallies = [line for line in lines if line["type"] == "tally"]
        self.assertEqual(len(frames), int(1.5 * RATE) // 4096)
        self.assertEqual(len(tallies), len(frames))
        self.assertEqual(tallies[-1]["frames"], len(frames))
        self.assertEqual(tallies[-1]["failed_frames"], len(frames))
        self.assertEqual({tuple(f["reasons"]) for f in frames}, {("silent", "no_tone")})
        self.assertEqual(lines[-1]["type"], "summary")

    def test_seconds_ends_on_time_whatever_the_ring_loses(self):
        # A ring too small for a callback's frames keeps few of them: the
        # run still ends after --seconds of the device's frames, and the
        # loss is the tool's own.
        for ring in (1, 100):
            with self.subTest(ring=ring):
                start = time.monotonic()
                code, out, err = self.tool("monitor", "--seconds", "1.5", "--ring-frames", ring, "--jsonl",
                                           timeout=20)
                self.assertLess(time.monotonic() - start, 4.5)
                self.assertEqual(code, 2, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("the tool's own stream lost samples", err)
                summary = [json.loads(line) for line in out.splitlines() if '"type":"file"' in line][0]
                self.assertGreater(summary["stream_faults"]["ring_lost_frames"], 0)
                self.assertEqual(summary["stream_faults"]["ring_frames"], ring)

    def test_a_dropout_in_what_it_hears_is_reported(self):
        # Another program plays a tone with 8 ms of zeros 3 s into it; the
        # monitor, started a second in, hears the dropout two seconds or so
        # into its own run.
        samples = noisy_tone(8.0)
        splice_zeros(samples, 3 * RATE, 8)
        played = write_wav(self.server.dir / "dropout.wav", [samples], RATE)
        player = subprocess.Popen(["paplay", str(played)], env=self.server.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            code, out, err = self.tool("monitor", "--seconds", "4", "--jsonl", timeout=30)
        finally:
            player.kill()
            player.wait(timeout=5)
        self.assertEqual(code, 1, err)
        summary = [json.loads(line) for line in out.splitlines() if '"type":"file"' in line][0]
        # The run fails for the glitch.  Where the dropout falls in its frame
        # is the server's timing: mid-frame that frame reads it as noise
        # (no_tone), near an edge the window all but hides it.
        self.assertIn(summary["reasons"], (["glitch"], ["no_tone", "glitch"]))
        self.assertLessEqual(summary["frames"] - summary["passed_frames"], 2, summary)
        glitches = summary["glitches"]
        self.assertEqual([g["kind"] for g in glitches], ["zeros"], glitches)
        self.assertAlmostEqual(glitches[0]["duration_s"], 0.008, delta=MS)
        self.assertTrue(0 < glitches[0]["time_s"] < 4, glitches)

    def test_interrupt_ends_the_run_with_its_report(self):
        proc = subprocess.Popen([TOOL, "monitor", "--jsonl"], env=self.server.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            time.sleep(3)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=10)
        finally:
            proc.kill()
        lines = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(lines[-1]["type"], "summary")
        self.assertGreater(sum(line["type"] == "frame" for line in lines), 0)


class ServerStopTests(unittest.TestCase):
    """The server stopped mid-run: one line on stderr and exit 2, never a
    hang.  Each test starts and stops its own server."""

    def stopped_mid_run(self, *args):
        server = PulseServer()
        try:
            proc = subprocess.Popen([TOOL, *args], env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                time.sleep(1.2)
                server.proc.terminate()
                server.proc.wait(timeout=10)
                out, err = proc.communicate(timeout=20)
            finally:
                proc.kill()
        finally:
            server.stop()
        return proc.returncode, err.decode()

    def test_loopback(self):
        status, err = self.stopped_mid_run("loopback", "--seconds", "5")
        self.assertEqual(status, 2)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, r"^toneprobe: loopback: .*(went away|stopped)")

    def test_monitor(self):
        status, err = self.stopped_mid_run("monitor", "--seconds", "10", "--jsonl")
        self.assertEqual(status, 2)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, r"^toneprobe: monitor: .*(went away|stopped)")


class ReadmeExampleTests(ServerPerClass):
    """The README's examples that pipe a recorder into the tool, run as the
    README writes them: arecord records what another program plays into the
    server and is stopped with Ctrl-C as a terminal sends it, to the whole
    pipeline; the tool then gives the verdict of what came.  adb needs a
    phone, so its example runs with `cat` of a raw PCM file in its place."""

    README = pathlib.Path(__file__).resolve().parents[2] / "README.md"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The tool under the name the README calls it by.
        cls.bin = cls.server.dir / "bin"
        cls.bin.mkdir()
        (cls.bin / "toneprobe").symlink_to(pathlib.Path(TOOL).resolve())
        cls.env = dict(cls.server.env, PATH=f"{cls.bin}:{cls.server.env['PATH']}")

    def example(self, program):
        lines = [line.split("  #")[0].strip() for line in self.README.read_text().splitlines()
                 if line.startswith(program + " ") and " | toneprobe analyze -" in line]
        self.assertEqual(len(lines), 1, f"one README example pipes {program} into the tool")
        return lines[0]

    def test_arecord_stopped_with_ctrl_c_gives_its_verdict(self):
        self.assertIsNotNone(shutil.which("arecord"), "arecord (Debian alsa-utils, scripts/setup.sh)")
        played = write_wav(self.server.dir / "played.wav", [noisy_tone(10.0)], RATE)
        player = subprocess.Popen(["paplay", str(played)], env=self.server.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        pipeline = None
        try:
            time.sleep(0.5)
            # bash, as a terminal's shell does, outlives a Ctrl-C that its
            # pipeline's last program survives, and exits with its status.
            pipeline = subprocess.Popen(["bash", "-c", self.example("arecord")], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
            # Ctrl-C once the tool has reported frames of the tone.
            lines = []
            deadline = time.monotonic() + 20
            while sum('"type":"frame"' in line for line in lines) < 5 and time.monotonic() < deadline:
                line = pipeline.stdout.readline().decode()
                if not line:
                    break
                lines.append(line)
            os.killpg(pipeline.pid, signal.SIGINT)
            rest, err = pipeline.communicate(timeout=20)
        finally:
            if pipeline is not None and pipeline.poll() is None:
                os.killpg(pipeline.pid, signal.SIGKILL)
                pipeline.wait(timeout=5)
            player.kill()
            player.wait(timeout=5)
        records = [json.loads(line) for line in lines + rest.decode().splitlines()]
        self.assertEqual(pipeline.returncode, 0, (err.decode(), records[-2:]))
        self.assertEqual([r["type"] for r in records[-2:]], ["file", "summary"])
        frames = [r for r in records if r["type"] == "frame"]
        self.assertGreaterEqual(len(frames), 5)
        self.assertEqual({(f["fundamental_hz"], f["verdict"]) for f in frames}, {(996, "pass")})
        record = records[-2]
        self.assertEqual((record["verdict"], record["error"]), ("pass", None))
        self.assertIn("standard input: Ctrl-C: read up to where its writer ended it", record["notes"])

    def test_adb_example_with_cat_in_its_place(self):
        raw = self.server.dir / "rec.pcm"
        raw.write_bytes(b"".join(struct.pack("<h", round(s)) for s in noisy_tone(0.5)))
        line = self.example("adb")
        phone = "adb shell cat /sdcard/rec.pcm"
        self.assertIn(phone, line)
        completed = subprocess.run(["sh", "-c", line.replace(phone, f"cat {raw}")], env=self.env,
                                   capture_output=True, timeout=60)
        self.assertEqual((completed.returncode, completed.stderr), (0, b""), completed.stdout.decode())
        self.assertIn(f"standard input: pass, {int(0.5 * RATE) // 4096} of {int(0.5 * RATE) // 4096} frames pass",
                      completed.stdout.decode())


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    TOOL = arguments.tool
    run_tests(arguments)
