#!/usr/bin/env python3
"""--help for each command and --version.

    python3 test_help.py --tool build/.../toneprobe --header include/toneprobe.h \\
        --reasons src/measurement/reasons.hpp [unittest arguments, e.g. HelpAndVersionTests]
"""
import pathlib
import re
import unittest

from cli_support import run, vocabulary, parse_arguments, run_tests


class HelpAndVersionTests(unittest.TestCase):
    """--help for each command and --version, from the library's version."""

    def test_version_is_the_librarys(self):
        header = pathlib.Path(HEADER).read_text()
        parts = [re.search(rf"#define TONEPROBE_VERSION_{p} (\d+)", header).group(1)
                 for p in ("MAJOR", "MINOR", "PATCH")]
        result = run("--version")
        self.assertEqual((result.status, result.out.strip()), (0, "toneprobe " + ".".join(parts)))

    HELP = [
        (["--help"], ["analyze", "generate"]),
        (["analyze", "--help"], ["--raw", "--rate", "--channels", "--convert", "--allow-truncated", "--channel",
                                 "--offset", "--skip", "--hop", "--frames", "--expect", "--tolerance", "--low",
                                 "--high", "--max-thd-db", "--min-snr-db", "--level-dbfs", "--min-level", "--require",
                                 "--plan", "--json", "--jsonl", "--csv", "--plot", "--plot-frame", "--save-failures",
                                 "--save-limit", "--jobs"]),
        (["generate", "--help"], ["--freq", "--amplitude", "--level-dbfs", "--harmonic", "--noise-dbfs", "--seed",
                                  "--rate", "--seconds", "--channels", "--raw"]),
    ]

    def test_help(self):
        for args, options in self.HELP:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.err, "")
                for option in options:
                    self.assertIn(option, result.out)

    def test_analyze_help_lists_every_reason_and_the_power_units(self):
        result = run("analyze", "--help")
        self.assertEqual(result.status, 0, result)
        for name, meaning in vocabulary():
            with self.subTest(reason=name):
                line = next((line for line in result.out.splitlines() if line.split()[:1] == [name]), None)
                self.assertIsNotNone(line, name)
                self.assertEqual(line.split(None, 1)[1], meaning)
        units = next(p for p in result.out.split("\n\n") if p.startswith("Power units"))
        for needle in ("--low", "--high", "4096", "dB", "MagnitudeCheck"):
            self.assertIn(needle, units)

    def test_the_tools_reference_lists_every_reason(self):
        reference = (pathlib.Path(HEADER).parent.parent / "docs" / "cli.md").read_text()
        rows = re.findall(r"^\| `(\w+)` \| (.*) \|$", reference, re.MULTILINE)
        names = [name for name, _ in vocabulary()]
        self.assertEqual([row for row in rows if row[0] in names], vocabulary())


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "header", "reasons")
    HEADER = arguments.header
    run_tests(arguments)
