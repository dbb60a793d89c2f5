#!/usr/bin/env python3
"""Test plans in TOML and JSON.

    python3 test_plans.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. PlanTests]
"""
import json

from cli_support import WorkDir, analyze_json, frames_of, input_of, run, parse_arguments, run_tests


class PlanTests(WorkDir):
    """Test plans in TOML or JSON: per-device limits and per-channel tones,
    overridden by the command line, and misspelt keys refused by name."""

    TOML = """\
device = "phone speaker"
require = "all"

[limits]
max_thd_db = -30
min_snr_db = 40
level_dbfs = [-20, -3]

[[channel]]
index = 0
expect = 1000

[[channel]]
index = 1
expect = 1500
tolerance = "1%"
"""
    JSON = {"device": "phone speaker", "require": "all",
            "limits": {"max_thd_db": -30, "min_snr_db": 40, "level_dbfs": [-20, -3]},
            "channel": [{"index": 0, "expect": 1000}, {"index": 1, "expect": 1500, "tolerance": "1%"}]}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Channel 1 is 10 Hz off its 1500 Hz: within 1%, not within 5 Hz.
        cls.audio = cls.make("pair.wav", "--freq", "1000,1510", "--level-dbfs", -10, "--harmonic", "2:-40",
                             "--seconds", 0.2)
        cls.toml = cls.work / "speaker.toml"
        cls.toml.write_text(cls.TOML)
        cls.json = cls.work / "speaker.json"
        cls.json.write_text(json.dumps(cls.JSON))

    def test_toml_and_json_plans_agree(self):
        for option in ("--json", None):
            with self.subTest(output=option):
                from_toml = run("analyze", "--plan", self.toml, self.audio, *([option] if option else []))
                from_json = run("analyze", "--plan", self.json, self.audio, *([option] if option else []))
                self.assertEqual(from_toml.status, 0, from_toml)
                self.assertEqual((from_json.status, from_json.raw_out), (0, from_toml.raw_out))
        doc = analyze_json(self, "--plan", self.toml, self.audio)
        info = input_of(doc)
        self.assertEqual(info["device"], "phone speaker")
        self.assertEqual(info["require_percent"], 100)
        limits = [(c["channel"], c["expect_hz"], c["tolerance"], c["max_thd_db"], c["min_snr_db"],
                   c["level_min_dbfs"], c["level_max_dbfs"]) for c in info["analysed_channels"]]
        self.assertEqual(limits, [(0, 1000, None, -30, 40, -20, -3),
                                  (1, 1500, {"value": 1, "unit": "%"}, -30, 40, -20, -3)])
        self.assertIn("device: phone speaker", run("analyze", "--plan", self.toml, self.audio).out.splitlines())

    # Changes to channel 1's table: (replacement, exit status, reasons of channel 0's and channel 1's frames)
    PER_CHANNEL = [
        ('tolerance = "1%"', 0, [], []),
        ("tolerance = 5", 1, [], ["frequency_tolerance"]),
        ('tolerance = "1%"\nmax_thd_db = -45', 1, [], ["thd"]),
        ('expect = 1600\ntolerance = "1%"', 1, [], ["frequency", "frequency_tolerance"]),
    ]

    def test_per_channel_tones_and_limits(self):
        for replacement, status, reasons0, reasons1 in self.PER_CHANNEL:
            with self.subTest(channel_1=replacement):
                plan = self.work / "variant.toml"
                text = self.TOML.replace('tolerance = "1%"', replacement)
                if replacement.startswith("expect"):
                    text = text.replace("expect = 1500\n", "")
                plan.write_text(text)
                doc = analyze_json(self, "--plan", plan, self.audio, status=status)
                for frame in frames_of(doc):
                    self.assertEqual(frame["reasons"], reasons1 if frame["channel"] else reasons0, frame)
                self.assertEqual([c["verdict"] for c in doc["files"][0]["channels"]],
                                 ["pass", "fail" if reasons1 else "pass"])

    # Command-line options over the plan: (options, exit status, analysed channels, per channel a field
    # and its value, reasons of channel 0's and channel 1's frames)
    OVERRIDES = [
        (["--max-thd-db", -45], 1, [0, 1], ("max_thd_db", -45), [["thd"], ["thd"]]),
        # Channel 1's plan tolerance of 1% now applies around 2000 Hz.
        (["--expect", 2000], 1, [0, 1], ("expect_hz", 2000), [["frequency"], ["frequency", "frequency_tolerance"]]),
        (["--level-dbfs", "-12:-11"], 1, [0, 1], ("level_min_dbfs", -12), [["level"], ["level"]]),
        (["--channel", 0], 0, [0], ("expect_hz", 1000), [[]]),
        (["--min-level", -5], 1, [0, 1], ("min_level_dbfs", -5), [["silent"], ["silent"]]),
    ]

    def test_the_command_line_overrides_the_plan(self):
        for options, status, channels, (field, value), reasons in self.OVERRIDES:
            with self.subTest(options=options):
                doc = analyze_json(self, "--plan", self.toml, self.audio, *options, status=status)
                analysed = input_of(doc)["analysed_channels"]
                self.assertEqual([c["channel"] for c in analysed], channels)
                self.assertEqual({c[field] for c in analysed}, {value})
                for frame in frames_of(doc):
                    self.assertEqual(frame["reasons"], reasons[frame["channel"]], frame)

    def test_selection_and_requirement_from_the_plan(self):
        plan = self.work / "selection.toml"
        plan.write_text('hop = 2048\nframes = 3\nrequire = 50\nchannels = "all"\n[limits]\nmax_thd_db = -45\n')
        doc = analyze_json(self, "--plan", plan, self.audio, status=1)
        self.assertEqual([(f["frame"], f["channel"], f["start_sample"]) for f in frames_of(doc)],
                         [(i, c, i * 2048) for i in range(3) for c in (0, 1)])
        self.assertEqual(input_of(doc)["require_percent"], 50)
        # THD -40 fails -45 in every frame: even 50% is not reached; a wider limit passes.
        self.assertEqual(analyze_json(self, "--plan", plan, self.audio, "--max-thd-db", -35)["files"][0]["verdict"],
                         "pass")

    # (file name, content, text the one-line message must hold)
    BAD_PLANS = [
        ("top.toml", "devise = 'x'\n", ["top.toml", "devise", "unknown setting"]),
        ("limits.toml", "[limits]\nmax_thd = -40\n", ["limits.max_thd", "unknown setting"]),
        ("channel.toml", "[[channel]]\nindex = 0\nexpct = 1000\n", ["channel[0].expct", "unknown setting"]),
        ("limits.json", '{"limits": {"min_snr": 3}}', ["limits.json", "limits.min_snr", "unknown setting"]),
        ("type.toml", "[limits]\nmax_thd_db = 'low'\n", ["limits.max_thd_db", "must be a number"]),
        ("half.toml", "[limits]\nlow = 5\n", ["low and high go together"]),
        ("syntax.toml", "x = = 1\n", ["syntax.toml", "line 1", "not valid TOML"]),
        ("syntax.json", "{\"limits\": ", ["syntax.json", "not valid JSON"]),
        # A key given twice is refused at any depth, in JSON as in TOML, never the last one taken.
        ("twice.json", '{"skip": 1, "skip": 2}', ["twice.json", "skip: given twice"]),
        ("twice-limits.json", '{"limits": {"max_thd_db": -40, "min_snr_db": 3, "max_thd_db": -20}}',
         ["limits.max_thd_db: given twice"]),
        ("twice-channel.json", '{"channel": [{"index": 0}, {"index": 1, "expect": 1000, "expect": 1500}]}',
         ["channel[1].expect: given twice"]),
        ("twice.toml", "[limits]\nmax_thd_db = -40\nmax_thd_db = -20\n", ["twice.toml", "not valid TOML"]),
        ("absent.toml", None, ["absent.toml", "cannot open the test plan"]),
    ]

    def test_bad_plans_are_refused_by_name(self):
        for name, content, needles in self.BAD_PLANS:
            with self.subTest(plan=name):
                path = self.work / name
                if content is not None:
                    path.write_text(content)
                result = run("analyze", "--plan", path, self.audio)
                self.assertEqual((result.status, result.out), (2, ""), result)
                self.assertEqual(result.err.count("\n"), 1, result)
                for needle in needles:
                    self.assertIn(needle, result.err)

    def test_a_plan_is_named_by_its_file(self):
        # "-" is not standard input here: that may carry the audio.
        result = run("analyze", "--plan", "-", self.audio, stdin=b"[limits]\nmax_thd_db = -40\n")
        self.assertEqual((result.status, result.out), (2, ""), result)
        self.assertEqual(result.err, "toneprobe: --plan needs a file name; standard input is not read as a plan\n")


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
