#!/usr/bin/env python3
"""Usage and input errors: exit status 2 and one line on stderr.

    python3 test_errors.py --tool build/.../toneprobe --data tests/cli/data \\
        [unittest arguments, e.g. ErrorTests]
"""
import json
import os
import pathlib

from cli_support import (FRAME, WorkDir, analyze_json, run, sine, summary_line, text_tables, write_wav,
                         parse_arguments, run_tests)


class ErrorTests(WorkDir):
    """Every usage or input error: exit status 2, one line on stderr naming
    the file or option and the problem; nothing on stdout when it is found
    before the first frame, the frames already printed when found later.  A
    file with no frame to analyse is no error but a failing file."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make("short.wav", "--freq", 1000, "--seconds", 0.02)  # 960 samples
        cls.make("tone.wav", "--freq", 1000)
        cls.make("stereo.wav", "--freq", "1000,2000", "--seconds", 0.1)
        tone = sine(1000, 10000, 48000, FRAME)
        write_wav(cls.work / "float.wav", [[v / 32768 for v in tone]], 48000, "float32")
        write_wav(cls.work / "pcm24.wav", [tone], 48000, "pcm24")
        write_wav(cls.work / "pcm8.wav", [tone], 48000, "pcm8")
        (cls.work / "unreadable.wav").write_bytes((cls.work / "tone.wav").read_bytes())
        os.chmod(cls.work / "unreadable.wav", 0)
        flac = (DATA / "tone_1k_3k.flac").read_bytes()
        (cls.work / "cut.flac").write_bytes(flac[:len(flac) * 3 // 4])
        wav = (cls.work / "tone.wav").read_bytes()
        (cls.work / "cut.wav").write_bytes(wav[:20000])
        (cls.work / "plan.toml").write_text("[limits]\nmax_thd = -40\n")

    # (what goes wrong, arguments ({work} and {data} are directories), text
    #  the message must hold, standard input)
    CASES = [
        ("missing file", ["analyze", "{work}/absent.wav"], ["absent.wav", "No such file"]),
        ("unreadable file", ["analyze", "{work}/unreadable.wav"], ["unreadable.wav", "Permission denied"]),
        ("a directory", ["analyze", "{work}"], ["is a directory"]),
        ("not audio", ["analyze", "{data}/not_audio.wav"], ["not_audio.wav", "not a readable audio file"]),
        ("empty standard input", ["analyze", "-"], ["standard input", "empty"]),
        ("header cut after 8 bytes", ["analyze", "{data}/riff_only.wav"], ["riff_only.wav", "truncated header"]),
        ("header cut inside fmt", ["analyze", "{data}/truncated_fmt.wav"],
         ["truncated_fmt.wav", "truncated header", "'fmt '"]),
        ("no fmt chunk", ["analyze", "{data}/no_fmt_chunk.wav"], ["no_fmt_chunk.wav", "no 'fmt ' chunk"]),
        ("data size past the end", ["analyze", "{data}/data_size_exceeds_file.wav"],
         ["data_size_exceeds_file.wav", "header sizes exceed the file", "'data'", "100000", "128"]),
        ("RIFF size past the end", ["analyze", "{data}/riff_size_exceeds_file.wav"],
         ["riff_size_exceeds_file.wav", "header sizes exceed the file", "500000"]),
        ("zero-length data chunk", ["analyze", "{data}/empty_data.wav"], ["empty_data.wav", "data chunk is empty"]),
        ("fmt chunk too short", ["analyze", "{data}/short_fmt_chunk.wav"],
         ["short_fmt_chunk.wav", "14 bytes", "fewer than the 16"]),
        ("block alignment wrong", ["analyze", "{data}/bad_block_align.wav"],
         ["bad_block_align.wav", "block alignment of 4 bytes"]),
        ("no data chunk", ["analyze", "{data}/no_data_chunk.wav"], ["no_data_chunk.wav", "no 'data' chunk"]),
        ("no channels", ["analyze", "{data}/zero_channels.wav"], ["zero_channels.wav", "0 channels"]),
        ("data chunk cut short", ["analyze", "{work}/cut.wav"],
         ["cut.wav", "'data' chunk declares 96000 bytes, only 19956 follow"]),
        ("MP3 on a pipe", ["analyze", "-", "--convert"], ["standard input", "from a pipe only WAV"],
         "{data}/chatter.mp3"),
        ("float without --convert", ["analyze", "{work}/float.wav"], ["float.wav", "32-bit float", "--convert"]),
        ("24-bit without --convert", ["analyze", "{work}/pcm24.wav"], ["pcm24.wav", "24-bit", "--convert"]),
        ("8-bit without --convert", ["analyze", "{work}/pcm8.wav"], ["pcm8.wav", "8-bit", "--convert"]),
        ("channel out of range", ["analyze", "{work}/stereo.wav", "--channel", 2],
         ["stereo.wav", "2 channels", "no channel 2"]),
        ("more expectations than channels", ["analyze", "{work}/stereo.wav", "--channel", "all", "--expect",
                                             "1000,2000,3000"], ["stereo.wav", "3 frequencies for 2 analysed"]),
        ("unknown option", ["analyze", "--bogus"], ["--bogus"]),
        ("unknown command", ["analyse"], ["'analyse' is not a command"]),
        ("no command", [], ["subcommand is required"]),
        ("--expect not a number", ["analyze", "--expect", "abc"], ["--expect", "'abc'"]),
        ("--expect negative", ["analyze", "--expect", "-1000"], ["--expect", "'-1000'"]),
        ("--hop zero", ["analyze", "--hop", 0], ["--hop", "'0'"]),
        ("--offset past 64 bits", ["analyze", "--offset", 2 ** 64],
         ["--offset: '18446744073709551616' is not a whole number from 0 to 18446744073709551615"]),
        ("--skip negative", ["analyze", "--skip", -1], ["--skip", "'-1'"]),
        ("--low without --high", ["analyze", "--low", 5], ["--low requires --high"]),
        ("--low above --high", ["analyze", "--low", 9, "--high", 5], ["--low 9 must be below --high 5"]),
        ("--tolerance without --expect", ["analyze", "--tolerance", 2], ["--tolerance requires --expect"]),
        ("--tolerance not a tolerance", ["analyze", "--expect", 1000, "--tolerance", "2 kHz"], ["--tolerance"]),
        ("--level-dbfs the wrong way round", ["analyze", "--level-dbfs", "-3:-20"], ["--level-dbfs", "'-3:-20'"]),
        ("--max-thd-db not a number", ["analyze", "--max-thd-db", "x"], ["--max-thd-db", "'x'"]),
        ("--require zero", ["analyze", "--require", 0], ["--require", "'0'"]),
        ("--require above 100%", ["analyze", "--require", "101%"], ["--require", "'101%'"]),
        ("--json with --csv", ["analyze", "--json", "--csv"], ["--json excludes --csv"]),
        ("--jsonl with --json", ["analyze", "--jsonl", "--json"], ["excludes"]),
        ("--raw without its format", ["analyze", "--raw", "{work}/tone.wav"], ["--raw needs --rate and --channels"]),
        ("--rate without --raw", ["analyze", "--rate", 48000, "{work}/tone.wav"], ["--rate requires --raw"]),
        ("--raw with no channels", ["analyze", "--raw", "--rate", 48000, "--channels", 0, "{work}/tone.wav"],
         ["--channels", "'0'"]),
        ("standard input twice", ["analyze", "-", "-"], ["standard input (-) can be read only once"]),
        ("--jobs zero", ["analyze", "-j", 0], ["--jobs", "'0'"]),
        ("plot to standard output", ["analyze", "--plot", "-"], ["--plot needs a file name"]),
        ("plot of two inputs", ["analyze", "{work}/tone.wav", "{work}/stereo.wav", "--plot", "{work}/p.svg"],
         ["give one file"]),
        ("plot onto the input", ["analyze", "{work}/tone.wav", "--plot", "{work}/tone.wav"],
         ["tone.wav is an input"]),
        ("--save-failures onto a file", ["analyze", "--save-failures", "{work}/tone.wav"], ["not a directory"]),
        ("misspelt plan key", ["analyze", "--plan", "{work}/plan.toml"], ["plan.toml", "limits.max_thd"]),
        ("negative rate", ["generate", "--freq", 1000, "--rate", -48000, "{work}/g.wav"], ["--rate", "'-48000'"]),
        ("zero rate", ["generate", "--freq", 1000, "--rate", 0, "{work}/g.wav"], ["--rate", "'0'"]),
        ("frequency not a number", ["generate", "--freq", "1k", "{work}/g.wav"], ["--freq", "'1k'"]),
        ("frequency above half the rate", ["generate", "--freq", 3000, "--rate", 4096, "{work}/g.wav"],
         ["--freq 3000", "half the sample rate"]),
        ("frequencies and channels disagree", ["generate", "--freq", "1000,2000", "--channels", 3, "{work}/g.wav"],
         ["2 frequencies for 3 channels"]),
        ("amplitude above 16 bits", ["generate", "--freq", 1000, "--amplitude", 40000, "{work}/g.wav"],
         ["--amplitude", "'40000'"]),
        ("level above full scale", ["generate", "--freq", 1000, "--level-dbfs", 1, "{work}/g.wav"],
         ["--level-dbfs", "'1'"]),
        ("level with amplitude", ["generate", "--freq", 1000, "--level-dbfs", -3, "--amplitude", 5, "{work}/g.wav"],
         ["excludes"]),
        ("harmonic not N:DB", ["generate", "--freq", 1000, "--harmonic", 2, "{work}/g.wav"], ["--harmonic", "'2'"]),
        ("harmonic above the tone", ["generate", "--freq", 1000, "--harmonic", "2:3", "{work}/g.wav"],
         ["--harmonic", "'2:3'"]),
        ("noise above full scale", ["generate", "--freq", 1000, "--noise-dbfs", 3, "{work}/g.wav"],
         ["--noise-dbfs", "'3'"]),
        ("less than a sample", ["generate", "--freq", 1000, "--seconds", 0.00001, "{work}/g.wav"],
         ["less than one sample"]),
        ("generate into a missing directory", ["generate", "--freq", 1000, "{work}/absent/g.wav"],
         ["absent/g.wav", "cannot write"]),
        ("generate without an output", ["generate", "--freq", 1000], ["out is required"]),
    ]

    def test_each_error_is_one_line_and_status_2(self):
        for what, args, needles, *stdin in self.CASES:
            with self.subTest(what):
                if what == "unreadable file" and os.geteuid() == 0:
                    continue  # root reads files whatever their permissions
                args = [str(a).format(work=self.work, data=DATA) for a in args]
                feed = pathlib.Path(stdin[0].format(data=DATA)).read_bytes() if stdin else b""
                result = run(*args, stdin=feed)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(result.out, "", result)
                self.assertTrue(result.err.startswith("toneprobe: "), result)
                self.assertEqual(result.err.count("\n"), 1, result)
                self.assertTrue(result.err.endswith("\n"), result)
                for needle in needles:
                    self.assertIn(needle, result.err)

    # Errors found once frames have been printed: (what, arguments, frames
    # printed before the error, text the message must hold)
    MID_STREAM = [
        ("more frames than fit", ["{work}/tone.wav", "--frames", 12], 11, ["tone.wav", "11 frames fit", "12"]),
        ("plot frame not analysed", ["{work}/tone.wav", "--plot", "{work}/p.svg", "--plot-frame", 11], 11,
         ["--plot-frame 11", "11 frames analysed"]),
        ("plot into a missing directory", ["--plot", "{work}/absent/p.svg"], 1,
         ["absent/p.svg", "cannot write", "No such file"]),
        ("plot onto a directory", ["--plot", "{work}"], 1, ["cannot write", "Is a directory"]),
        ("FLAC cut short", ["{work}/cut.flac"], 0, ["cut.flac", "decoding failed after"]),
    ]

    def test_errors_found_mid_stream_follow_the_frames(self):
        for what, args, printed, needles in self.MID_STREAM:
            with self.subTest(what):
                args = [str(a).format(work=self.work, data=DATA) for a in args]
                result = run("analyze", *args)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(len([row for _, rows in text_tables(result.out) for row in rows]), printed, result)
                self.assertEqual(result.err.count("\n"), 1, result)
                for needle in needles:
                    self.assertIn(needle, result.err)
                doc = json.loads(run("analyze", *args, "--json").out)
                record = doc["files"][0]
                self.assertEqual((len(record["frame_results"]), record["verdict"]), (printed, "error"))
                self.assertEqual(record["error"], result.err[len("toneprobe: "):-1])
                self.assertEqual(record["frames"], printed, "the record counts the frames it printed")

    # (what, arguments, what the note must hold)
    NO_FRAMES = [
        ("fewer samples than a frame", ["{work}/short.wav"], ["960 samples per channel", "needs 4096"]),
        ("frame past the end", ["{work}/tone.wav", "--offset", 44000], ["48000 samples", "needs 48096"]),
        ("settling time past the end", ["{work}/tone.wav", "--skip", 2], ["48000 samples", "needs 100096"]),
        # The frame's end is past 2^64 - 1: said so, not wrapped around to a small number.
        ("frame past 2^64", ["{work}/tone.wav", "--offset", 2**64 - 4000], ["needs more than 18446744073709551615"]),
        ("frame ending at 2^64 - 1", ["{work}/tone.wav", "--offset", 2**64 - 4097],
         ["needs 18446744073709551615 from"]),
    ]

    def test_no_frames_is_a_failing_file(self):
        for what, args, needles in self.NO_FRAMES:
            with self.subTest(what):
                args = [str(a).format(work=self.work) for a in args]
                doc = analyze_json(self, *args, status=1)
                record = doc["files"][0]
                self.assertEqual((record["frames"], record["verdict"], record["reasons"]), (0, "fail", ["no_frames"]))
                self.assertEqual(len(record["notes"]), 1, record)
                for needle in needles:
                    self.assertIn(needle, record["notes"][0])
                text = run("analyze", *args)
                self.assertEqual((text.status, text.err), (1, ""), text)
                self.assertEqual(summary_line(text.out, args[0]), ("FAIL", 0, 0, ["no_frames"]))

    def test_failed_runs_leave_no_file_behind(self):
        cases = [
            ("plot of a frame not analysed", ["analyze", self.work / "tone.wav", "--plot", self.work / "never.svg",
                                              "--plot-frame", 11], self.work / "never.svg"),
            ("plot of a file that cannot be read", ["analyze", DATA / "empty_data.wav", "--plot",
                                                    self.work / "never2.svg"], self.work / "never2.svg"),
            ("generate with bad channels", ["generate", "--freq", "1000,2000", "--channels", 3,
                                            self.work / "never.wav"], self.work / "never.wav"),
            ("generate with a harmonic past Nyquist", ["generate", "--freq", 1000, "--harmonic", "24:-40",
                                                       self.work / "never2.wav"], self.work / "never2.wav"),
        ]
        for what, args, path in cases:
            with self.subTest(what):
                self.assertEqual(run(*args).status, 2)
                self.assertFalse(path.exists())


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "data")
    DATA = arguments.data
    run_tests(arguments)
