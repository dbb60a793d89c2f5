#!/usr/bin/env python3
"""The files the tool writes: --save-failures, --plot and `plot`, and
their safety: no output replaces an input or anything but a regular
file, and a failed write leaves what was there.

    python3 test_outputs.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. SaveFailuresTests]
"""
import json
import os
import pathlib
import resource
import signal
import stat
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET

from cli_support import (FRAME, SVG, WorkDir, analyze_json, frames_of, generate, read_wav_samples, run, sine,
                         write_wav, parse_arguments, run_tests)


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


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    TOOL = arguments.tool
    run_tests(arguments)
