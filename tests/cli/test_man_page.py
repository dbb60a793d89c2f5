#!/usr/bin/env python3
"""The tool's manual page, docs/toneprobe.1: groff renders it without a
warning, and it describes every command `toneprobe --help` lists.

    python3 test_man_page.py --tool build/.../toneprobe --man docs/toneprobe.1 \\
        [unittest arguments, e.g. ManPageTests]
"""
import re
import shutil
import subprocess
import unittest

from cli_support import run, parse_arguments, run_tests


def render(path, *options):
    """groff's rendering of the page as a terminal shows it, and what groff said."""
    groff = shutil.which("groff")
    if groff is None:
        raise AssertionError("groff (Debian groff-base, scripts/setup.sh) renders the manual page")
    done = subprocess.run([groff, "-man", "-Tutf8", "-ww", *options, path], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout, done.stderr


def sections(text):
    """The rendered page's sections by name: their lines, indented as shown."""
    found, name = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            name = line
            found[name] = []
        elif name is not None:
            found[name].append(line)
    return found


def subcommands(*command):
    """The subcommands a --help lists, by name."""
    result = run(*command, "--help")
    assert result.status == 0, result
    listing = result.out.split("Subcommands:\n", 1)[1] if "Subcommands:\n" in result.out else ""
    return [line.split()[0] for line in listing.splitlines() if line.startswith("  ") and line.strip()]


class ManPageTests(unittest.TestCase):
    def test_groff_renders_it_without_a_warning(self):
        status, out, err = render(MAN, "-z")
        self.assertEqual((status, err), (0, ""))

    def test_it_has_the_sections_of_a_manual_page(self):
        status, out, err = render(MAN, "-P", "-cbou")
        self.assertEqual(status, 0, err)
        self.assertEqual([name for name in sections(out) if not name.startswith("TONEPROBE")],
                         ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "FILES",
                          "EXAMPLES", "SEE ALSO"])

    def test_every_command_of_the_help_is_in_the_synopsis_and_described(self):
        status, out, err = render(MAN, "-P", "-cbou")
        self.assertEqual(status, 0, err)
        page = sections(out)
        synopsis = " ".join(page["SYNOPSIS"])
        # A command's entry is a line of its own at the entries' indent.
        described = [line.strip() for line in page["COMMANDS"] if re.match(r"^ {7}\S", line)]
        commands = subcommands()
        self.assertIn("analyze", commands)
        for command in commands:
            nested = subcommands(command)
            for name in [f"{command} {sub}" for sub in nested] or [command]:
                with self.subTest(command=name):
                    self.assertIn(f"toneprobe {name}", synopsis)
                    self.assertTrue(any(line == name or line.startswith(name + " ") for line in described),
                                    f"no entry for {name} in COMMANDS: {described}")


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "man")
    MAN = arguments.man
    run_tests(arguments)
