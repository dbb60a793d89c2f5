#!/usr/bin/env python3
"""The settings tables as the tool's front ends read them: the options of
`analyze` (of `response`, for the response's settings), a TOML plan and a
JSON plan refuse the same values with the same message
(tests/settings_refusals.json, which the Python package's tests read too),
and a setting's earlier name is still taken.

    python3 test_settings_table.py --tool build/.../toneprobe \\
        [unittest arguments, e.g. SettingsTableTests]
"""
import json
import pathlib
import re

from cli_support import WorkDir, analyze_json, input_of, parse_arguments, run, run_tests, write_wav

REFUSALS = json.loads((pathlib.Path(__file__).parents[1] / "settings_refusals.json").read_text())["cases"]

# The plan's top-level settings; every other one is a limit, in [limits].
TOP_LEVEL = {"offset", "skip", "hop", "frames", "require", "channels"}


def option_text(value, separator=":"):
    """A value as the text of its option: repr of a float, as Python's package hands it on."""
    if isinstance(value, list):
        return separator.join(option_text(v) for v in value)
    return repr(value) if isinstance(value, float) else str(value)


def toml_value(value):
    if isinstance(value, list):
        return "[" + ", ".join(toml_value(v) for v in value) + "]"
    return json.dumps(value) if isinstance(value, str) else repr(value)


def option_name(key):
    """A setting's option: its key's, but for the channels analysed (--channels is a channel count)."""
    return {"min_level": "--min-level-dbfs", "channels": "--channel"}.get(key, "--" + key.replace("_", "-"))


def plan_name(key, across, command="analyze"):
    if command == "response":
        return "response." + key
    return key if across or key in TOP_LEVEL else "limits." + key


def write_plan(directory, settings, suffix, command="analyze"):
    """The settings as a plan: the top-level ones first, the limits in
    [limits]; a response's settings in [response]."""
    response = command == "response"
    top = {} if response else {k: v for k, v in settings.items() if k in TOP_LEVEL}
    limits = {k: v for k, v in settings.items() if k not in top}
    table = "response" if response else "limits"
    path = pathlib.Path(directory) / f"plan{suffix}"
    if suffix == ".json":
        path.write_text(json.dumps(dict(top, **{table: limits}) if limits else top))
    else:
        lines = [f"{k} = {toml_value(v)}" for k, v in top.items()]
        if limits:
            lines += [f"[{table}]"] + [f"{k} = {toml_value(v)}" for k, v in limits.items()]
        path.write_text("\n".join(lines) + "\n")
    return path


class SettingsTableTests(WorkDir):
    """What every front end of the tool refuses, in one set of words."""

    def refusal(self, result):
        self.assertEqual((result.status, result.out), (2, ""), result)
        self.assertEqual(result.err.count("\n"), 1, result)
        return result.err

    def test_every_front_end_refuses_the_same_values_with_the_same_message(self):
        recording = write_wav(self.work / "recording.wav", [[0.0] * 4800], 48000)
        for case in REFUSALS:
            settings = dict(case.get("with", {}), **case["settings"])
            across = case.get("across", False)
            command = case.get("command", "analyze")
            # response needs its recordings named; analyze reads standard input.
            inputs = [recording] if command == "response" else []
            keys = re.findall(r"\{(\w+)\}", case["message"])
            with self.subTest(settings=settings, front_end="options"):
                options = [item for key, value in settings.items() for item in (option_name(key), option_text(value, "," if key == "channels" else ":"))]
                message = case["message"].format(**{k: option_name(k) for k in keys})
                err = self.refusal(run(command, *inputs, *options))
                suffix = "" if across else f" (see toneprobe {command} --help)"
                self.assertEqual(err, f"toneprobe: {command}: {message}{suffix}\n")
            for suffix in (".toml", ".json"):
                with self.subTest(settings=settings, front_end=suffix):
                    plan = write_plan(self.work, settings, suffix, command)
                    message = case["message"].format(**{k: plan_name(k, across, command) for k in keys})
                    where = f"{plan}: limits: " if across else f"{plan}: "
                    self.assertEqual(self.refusal(run(command, *inputs, "--plan", plan)),
                                     f"toneprobe: {where}{message}\n")

    def test_the_earlier_name_of_the_silent_guard_is_still_taken(self):
        def min_level(*args):
            return input_of(analyze_json(self, *args))["analysed_channels"][0]["min_level_dbfs"]

        for key in ("min_level", "min_level_dbfs"):
            for suffix in (".toml", ".json"):
                with self.subTest(key=key, plan=suffix):
                    self.assertEqual(min_level("--plan", write_plan(self.work, {key: -33}, suffix)), -33)
        self.assertEqual(min_level("--min-level", -34), -34)
        self.assertEqual(min_level("--min-level-dbfs", -35), -35)

    def test_the_channels_analysed_are_one_setting_under_the_option_and_the_plan(self):
        three = self.make("three.wav", "--freq", "500,1000,1500", "--seconds", 0.2)

        def analysed(*args):
            doc = analyze_json(self, three, "--frames", 1, *args)
            return [c["channel"] for c in input_of(doc)["analysed_channels"]]

        for written, channels in (("2,0", [2, 0]), ("1", [1]), ("all", [0, 1, 2])):
            with self.subTest(channels=written):
                plan = write_plan(self.work, {"channels": channels if written != "all" else "all"}, ".toml")
                self.assertEqual(analysed("--channel", written), channels)
                self.assertEqual(analysed("--plan", plan), channels)

    def test_a_plan_that_gives_both_names_of_one_setting_is_refused(self):
        for suffix in (".toml", ".json"):
            with self.subTest(plan=suffix):
                plan = write_plan(self.work, {"min_level": -30, "min_level_dbfs": -40}, suffix)
                self.assertEqual(self.refusal(run("analyze", "--plan", plan)),
                                 f"toneprobe: {plan}: limits: min_level and min_level_dbfs are one setting: give "
                                 "min_level_dbfs\n")


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
