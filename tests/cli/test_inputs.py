#!/usr/bin/env python3
"""What `analyze` reads: encodings with and without --convert, WAV and
raw PCM streamed through a pipe, and what it accepts around a WAV's
chunks.

    python3 test_inputs.py --tool build/.../toneprobe --data tests/cli/data \\
        [unittest arguments, e.g. ConversionTests]
"""
import csv
import io
import json
import math
import os
import re
import signal
import struct
import subprocess
import time
import xml.etree.ElementTree as ET

from cli_support import (FRAME, FormatChecks, PLACEHOLDER, SVG, StreamedRun, WorkDir, analyze_json, analyze_jsonl,
                         frames_of, generate, input_of, reference_frames, run, sine, summary_line, text_tables,
                         wav_header, without, write_wav, parse_arguments, run_tests)


class ConversionTests(WorkDir, FormatChecks):
    """16-bit PCM is analysed as stored, in plain or extensible WAV; other
    encodings only with --convert, scaled to 16 bits."""

    AMPLITUDE = 10000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tone = sine(1000, cls.AMPLITUDE, 48000, 2 * FRAME)
        cls.reference = write_wav(cls.work / "pcm16.wav", [tone], 48000)
        cls.inputs = {
            "pcm16": cls.reference,
            "extensible16": write_wav(cls.work / "ext16.wav", [tone], 48000, extensible=True),
            "pcm24": write_wav(cls.work / "pcm24.wav", [tone], 48000, "pcm24"),
            "extensible24": write_wav(cls.work / "ext24.wav", [tone], 48000, "pcm24", extensible=True),
            "pcm8": write_wav(cls.work / "pcm8.wav", [tone], 48000, "pcm8"),
            "float32": write_wav(cls.work / "float.wav", [[v / 32768 for v in tone]], 48000, "float32"),
            "float_loud": write_wav(cls.work / "loud.wav", [[1.5 * v / cls.AMPLITUDE for v in tone]], 48000,
                                    "float32"),
            "float_nan": write_wav(cls.work / "nan.wav", [[math.nan if n % 1000 == 7 else v / 32768
                                                           for n, v in enumerate(tone)]], 48000, "float32"),
            "float_inf": write_wav(cls.work / "inf.wav", [[{5000: math.inf, 6000: -math.inf}.get(n, v / 32768)
                                                           for n, v in enumerate(tone)]], 48000, "float32"),
        }

    # (input, encoding as the tool names it, converted, largest relative
    #  difference of the fundamental's power from the 16-bit tone's)
    CASES = [
        ("pcm16", "16-bit PCM", False, 0.0),
        ("extensible16", "16-bit PCM", False, 0.0),
        ("pcm24", "24-bit PCM", True, 0.001),
        ("extensible24", "24-bit PCM", True, 0.001),
        ("float32", "32-bit float", True, 0.001),
        ("pcm8", "8-bit unsigned PCM", True, 0.05),  # 8 bits keep only the top byte
    ]

    def test_encodings(self):
        reference = frames_of(analyze_json(self, self.reference))
        for name, encoding, converted, tolerance in self.CASES:
            with self.subTest(input=name):
                path = self.inputs[name]
                if converted:
                    refused = run("analyze", path)
                    self.assertEqual(refused.status, 2, refused)
                    self.assertEqual(refused.out, "")
                    self.assertEqual(refused.err.count("\n"), 1, refused.err)
                    self.assertIn(encoding, refused.err)
                    self.assertIn("--convert", refused.err)
                doc = analyze_json(self, path, "--convert")
                self.assertEqual(input_of(doc)["encoding"], encoding)
                self.assertEqual(input_of(doc)["converted"], converted)
                self.assertEqual(doc["files"][0]["clipped_by_conversion"], 0)
                for frame, ref in zip(frames_of(doc), reference):
                    self.assertEqual(frame["bin"], 85)
                    self.assertEqual(frame["fundamental_hz"], 996)
                    ratio = frame["fundamental_power"] / ref["fundamental_power"]
                    self.assertLessEqual(abs(ratio - 1), tolerance, (frame, ref))
                text = run("analyze", path, "--convert")
                self.assertEqual(text.status, 0, text)
                self.assertEqual("converted to 16-bit PCM" in text.out.splitlines()[0], converted)

    def test_samples_beyond_full_scale_are_clipped_and_counted(self):
        doc = analyze_json(self, self.inputs["float_loud"], "--convert", status=1)
        self.assertTrue(input_of(doc)["converted"])
        # |1.5 sin| > 1 on 1 - 2 asin(2/3) / pi, about 54%, of the samples.
        clipped = doc["files"][0]["clipped_by_conversion"]
        self.assertGreater(clipped, 0.5 * 2 * FRAME)
        self.assertLess(clipped, 0.6 * 2 * FRAME)
        # The clipped samples sit on the rails, so the clipped guard fires.
        self.assertEqual([f["reasons"] for f in frames_of(doc)], [["clipped"], ["clipped"]])
        self.assertEqual(sum(f["clipped_samples"] for f in frames_of(doc)), clipped)

    # (input, invalid samples of each frame, of the file)
    INVALID = [
        ("float_nan", [5, 4], 9),  # n = 7, 1007, ..., 8007
        ("float_inf", [0, 2], 2),  # +infinity and -infinity, both in the second frame
    ]

    def test_samples_with_no_value_fail_their_frames_in_every_format(self):
        for name, per_frame, total in self.INVALID:
            with self.subTest(input=name):
                path = self.inputs[name]
                doc = analyze_json(self, path, "--convert", status=1)
                record = doc["files"][0]
                self.assertEqual((record["invalid_by_conversion"], record["clipped_by_conversion"]), (total, 0))
                self.assertEqual(record["reasons"], ["invalid_samples"])
                frames = frames_of(doc)
                self.assertEqual([(f["invalid_samples"], f["reasons"]) for f in frames],
                                 [(n, ["invalid_samples"] if n else []) for n in per_frame])
                # Read as 0, they leave the tone standing: nothing else fails.
                self.assertEqual([f["fundamental_hz"] for f in frames], [996, 996])
                lines = analyze_jsonl(self, path, "--convert", status=1)
                self.assertEqual([without(line, "type", "schema_version") for line in lines
                                  if line["type"] == "frame"], frames)
                table = run("analyze", path, "--convert", "--csv")
                self.assertEqual(table.status, 1, table)
                self.check_csv_rows(table.out, frames)
                text = run("analyze", path, "--convert")
                self.assertEqual(text.status, 1, text)
                self.check_text_rows(text.out, frames)
                self.assertEqual(summary_line(text.out, str(path)),
                                 ("FAIL", per_frame.count(0), len(per_frame), ["invalid_samples"]))


class StreamingTests(WorkDir):
    """Output begins before the input ends; WAV with placeholder sizes, raw
    PCM and endless input are read as they stream."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tone = cls.make("tone.wav", "--freq", 1000, "--seconds", 0.3)  # 14400 samples: 3 frames
        cls.wav = cls.tone.read_bytes()
        cls.samples = cls.wav[44:]
        cls.reference = reference_frames(cls.tone)

    # (output option, text that shows the first frame has been printed)
    FIRST_FRAME = [
        ("--jsonl", lambda out: any('"type":"frame"' in line for line in out.split("\n")[:-1])),
        ("--json", lambda out: re.search(r'\{"file":"standard input","frame":0,.*"reasons":\[\]\}', out) is not None),
        ("--csv", lambda out: re.search(r"^standard input,0,0,0,.*,pass,$", out, re.M) is not None),
        (None, lambda out: re.search(r"^\s+0\s+0\s+0\.000\s+85\s.*pass$", out, re.M) is not None),
    ]

    def test_output_begins_before_the_input_ends(self):
        header = wav_header(1, 48000, 0, riff_size=PLACEHOLDER, data_size=PLACEHOLDER)
        for option, first_frame in self.FIRST_FRAME:
            with self.subTest(output=option):
                tool = StreamedRun(self, "analyze", "-", *([option] if option else []))
                tool.feed(header + self.samples[:2 * FRAME + 1000])
                tool.read_until(first_frame)
                self.assertIsNone(tool.proc.poll(), "the tool waits for the rest of the open pipe")
                tool.feed(self.samples[2 * FRAME + 1000:])
                self.assertEqual(tool.close_and_wait(), 0, tool.err)
                self.assertEqual(tool.err, b"")
                out = tool.out.decode("utf-8")
                if option == "--json":
                    frames = [without(f, "file") for f in frames_of(json.loads(out))]
                    self.assertEqual(frames, self.reference)
                elif option == "--jsonl":
                    self.assertEqual(sum(json.loads(line)["type"] == "frame" for line in out.splitlines()), 3)
                elif option == "--csv":
                    self.assertEqual(len(out.splitlines()), 1 + 3)
                else:
                    self.assertEqual(summary_line(out, "standard input"), ("pass", 3, 3, []))

    def test_a_header_is_judged_while_the_pipe_stays_open(self):
        # (what, the first bytes of the stream, text the message must hold)
        header_24 = wav_header(1, 48000, 0, riff_size=PLACEHOLDER, data_size=PLACEHOLDER)
        header_24 = header_24[:32] + struct.pack("<HH", 3, 24) + header_24[36:]
        cases = [
            ("no channels", (DATA / "zero_channels.wav").read_bytes()[:44], "0 channels"),
            ("block alignment wrong", (DATA / "bad_block_align.wav").read_bytes()[:44], "block alignment of 4 bytes"),
            ("24-bit without --convert", header_24, "encoding is 24-bit PCM"),
            ("not audio", (DATA / "not_audio.wav").read_bytes(), "not a readable audio file"),
        ]
        for what, start, needle in cases:
            with self.subTest(what):
                tool = StreamedRun(self, "analyze", "-")
                tool.feed(start)
                self.assertEqual(tool.wait_for_end(), 2, "refused without waiting for the end of the pipe")
                err = tool.err.decode("utf-8")
                self.assertEqual((tool.out, err.count("\n")), (b"", 1), err)
                self.assertIn(needle, err)

    # (RIFF size, data size): what writers into a pipe leave in the header
    PLACEHOLDERS = [(PLACEHOLDER, PLACEHOLDER), (0, PLACEHOLDER), (0x7FFFFFFF, 0x7FFFFFFF),
                    (PLACEHOLDER, 0x7FFFF000), (0x80000024, 0x80000000)]  # the last: arecord's

    def test_placeholder_sizes_read_to_the_end(self):
        for riff, data in self.PLACEHOLDERS:
            wav = wav_header(1, 48000, 0, riff_size=riff, data_size=data) + self.samples
            path = self.work / "placeholder.wav"
            path.write_bytes(wav)
            for source, args, stdin in (("stdin", ["-"], wav), ("file", [path], b"")):
                with self.subTest(riff=hex(riff), data=hex(data), source=source):
                    doc = analyze_json(self, *args, stdin=stdin)
                    self.assertIsNone(input_of(doc)["declared_samples_per_channel"])
                    self.assertEqual([without(f, "file") for f in frames_of(doc)], self.reference)
                    self.assertEqual(doc["files"][0]["notes"], [])

    def test_ctrl_c_on_a_pipe_lets_its_writer_end_the_stream(self):
        # A terminal sends Ctrl-C to the whole pipeline: the tool reads on
        # until the writer, interrupted too, ends the stream, and reports it
        # whole; a second Ctrl-C ends the tool at once.
        header = wav_header(1, 48000, 0, riff_size=0x80000024, data_size=0x80000000)
        first_frame = self.FIRST_FRAME[0][1]
        for presses in (1, 2):
            with self.subTest(presses=presses):
                tool = StreamedRun(self, "analyze", "-", "--jsonl")
                tool.feed(header + self.samples[:2 * FRAME])
                tool.read_until(first_frame)
                for press in range(presses):
                    time.sleep(0.3 * press)  # the first one taken before the next is sent
                    tool.proc.send_signal(signal.SIGINT)
                if presses == 2:
                    self.assertEqual(tool.wait_for_end(), -signal.SIGINT)
                    continue
                time.sleep(0.3)
                self.assertIsNone(tool.proc.poll(), "the tool reads on after one Ctrl-C")
                tool.feed(self.samples[2 * FRAME:])
                self.assertEqual(tool.close_and_wait(), 0, tool.err)
                lines = [json.loads(line) for line in tool.out.decode().splitlines()]
                self.assertEqual(sum(line["type"] == "frame" for line in lines), 3)
                self.assertEqual(lines[-2]["notes"], ["standard input: Ctrl-C: read up to where its writer ended it"])

    def test_a_partial_sample_frame_at_the_end_is_a_note(self):
        wav = wav_header(1, 48000, 0, riff_size=PLACEHOLDER, data_size=PLACEHOLDER) + self.samples + b"\x01"
        doc = analyze_json(self, "-", stdin=wav)
        self.assertEqual([without(f, "file") for f in frames_of(doc)], self.reference)
        self.assertEqual(len(doc["files"][0]["notes"]), 1)
        self.assertIn("the last 1 byte", doc["files"][0]["notes"][0])

    def test_raw_pcm_from_a_file_and_standard_input(self):
        raw = self.work / "stereo.raw"
        generate(self, raw, "--raw", "--freq", "1000,1500", "--seconds", 0.2)
        wav = generate(self, self.work / "stereo.wav", "--freq", "1000,1500", "--seconds", 0.2)
        expected = [without(f, "file") for f in frames_of(analyze_json(self, wav, "--channel", "all"))]
        for source, args, stdin in (("file", [raw], b""), ("stdin", ["-"], raw.read_bytes())):
            with self.subTest(source=source):
                doc = analyze_json(self, "--raw", "--rate", 48000, "--channels", 2, "--channel", "all", *args,
                                   stdin=stdin)
                info = input_of(doc)
                self.assertEqual((info["format"], info["encoding"], info["sample_rate"], info["channels"]),
                                 ("raw PCM", "16-bit PCM", 48000, 2))
                self.assertIsNone(info["declared_samples_per_channel"])
                self.assertEqual([without(f, "file") for f in frames_of(doc)], expected)

    def test_endless_input_reports_frames_as_they_come(self):
        tool = StreamedRun(self, "analyze", "--raw", "--rate", 48000, "--channels", 1, "/dev/zero", "--jsonl",
                           stdin=subprocess.DEVNULL)
        out = tool.read_until(lambda text: sum('"type":"frame"' in line for line in text.split("\n")[:-1]) >= 3)
        self.assertIsNone(tool.proc.poll(), "an endless input keeps the tool running")
        tool.kill()
        frames = [json.loads(line) for line in out.split("\n")[:-1] if '"type":"frame"' in line]
        self.assertEqual([f["frame"] for f in frames], list(range(len(frames))))
        for frame in frames:
            self.assertEqual((frame["bin"], frame["level_dbfs"], frame["verdict"], frame["reasons"]),
                             (0, None, "fail", ["silent", "no_tone"]))

    def test_endless_input_ends_after_the_frames_asked_for(self):
        doc = analyze_json(self, "--raw", "--rate", 48000, "--channels", 1, "/dev/zero", "--frames", 3, status=1)
        self.assertEqual([f["frame"] for f in frames_of(doc)], [0, 1, 2])

    def test_truncated_data_chunk(self):
        # The header declares 3 frames of samples; 2.5 follow.
        cut = self.wav[:44 + 2 * (2 * FRAME + FRAME // 2)]
        path = self.work / "cut.wav"
        path.write_bytes(cut)
        declared, present = len(self.samples), 2 * (2 * FRAME + FRAME // 2)
        # (source, --allow-truncated, exit status, frames printed)
        cases = [("file", False, 2, 0), ("stdin", False, 2, 2), ("file", True, 0, 2), ("stdin", True, 0, 2)]
        for source, allow, status, printed in cases:
            with self.subTest(source=source, allow_truncated=allow):
                args = ["-"] if source == "stdin" else [path]
                args += ["--allow-truncated"] if allow else []
                stdin = cut if source == "stdin" else b""
                text = run("analyze", *args, stdin=stdin)
                self.assertEqual(text.status, status, text)
                rows = [row for _, rows in text_tables(text.out) for row in rows]
                self.assertEqual(len(rows), printed, text.out)
                if allow:
                    self.assertEqual(text.err, "")
                    self.assertIn(f"note: {'standard input' if source == 'stdin' else path}: the 'data' chunk is "
                                  f"cut short: it declares {declared} bytes, only {present} follow", text.out)
                    continue
                self.assertEqual(text.err.count("\n"), 1, text)
                self.assertIn(f"the 'data' chunk declares {declared} bytes, only {present} follow", text.err)
                if printed == 0:
                    self.assertEqual(text.out, "")
                doc = json.loads(run("analyze", *args, "--json", stdin=stdin).out)
                record = doc["files"][0]
                self.assertEqual((record["verdict"], doc["summary"]["exit_status"]), ("error", 2))
                self.assertIn("only", record["error"])
                self.assertEqual(len(record["frame_results"]), printed)
                self.assertEqual(record["frames"], printed, "the record counts the frames it printed")


class InputTests(WorkDir):
    """What the tool accepts around a WAV's chunks, file names that are not
    UTF-8, --plot never overwriting an input, and decoders kept quiet."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tone = cls.make("tone.wav", "--freq", 1000, "--seconds", 0.2)
        cls.wav = cls.tone.read_bytes()
        cls.reference = reference_frames(cls.tone)

    def test_bytes_around_the_chunks(self):
        samples = self.wav[44:]
        header = wav_header(1, 48000, len(samples))
        list_chunk = b"LIST" + struct.pack("<I", 12) + b"INFOjunk\0\0\0\0"
        id3 = b"ID3\x04\0\0\0\0\0\x10" + bytes(16)
        # (what, bytes, note expected, or None)
        cases = [
            ("an ID3 tag after the RIFF chunk", header + samples + id3, "26 bytes after the RIFF chunk are ignored"),
            ("a chunk after 'data' inside the RIFF chunk",
             wav_header(1, 48000, len(samples), riff_size=36 + len(samples) + len(list_chunk)) + samples + list_chunk,
             None),
            ("bytes after 'data' beyond a RIFF size left short",
             wav_header(1, 48000, len(samples), riff_size=36) + samples + id3,
             "26 bytes after the 'data' chunk are ignored"),
        ]
        for what, content, note in cases:
            with self.subTest(what):
                path = self.work / "chunks.wav"
                path.write_bytes(content)
                doc = analyze_json(self, path)
                self.assertEqual([without(f, "file") for f in frames_of(doc)], self.reference)
                self.assertEqual(doc["files"][0]["notes"], [f"{path}: {note}"] if note else [])
                if note:
                    self.assertIn(f"note: {path}: {note}", run("analyze", path).out)
                # On a pipe the same bytes read the same frames.
                piped = analyze_json(self, "-", stdin=content)
                self.assertEqual([without(f, "file") for f in frames_of(piped)], self.reference)

    def test_names_that_are_not_utf8(self):
        directory = os.fsencode(self.work)
        audio = directory + b"/caf\xe9 \xff\\.wav"
        picture = directory + b"/plot \xfe.svg"
        generate(self, audio, "--freq", 1000, "--seconds", 0.2)
        shown = str(self.work) + "/caf\\xE9 \\xFF\\\\.wav"
        for option in ("--json", "--jsonl", "--csv", None):
            with self.subTest(output=option):
                result = run("analyze", audio, *([option] if option else []), "--plot", picture)
                self.assertEqual((result.status, result.raw_err), (0, b""), result)
                out = result.raw_out.decode("utf-8")  # valid UTF-8, or this raises
                if option == "--json":
                    self.assertEqual(json.loads(out)["files"][0]["file"], shown)
                elif option == "--jsonl":
                    self.assertEqual({json.loads(line)["file"] for line in out.splitlines()[:-1]}, {shown})
                elif option == "--csv":
                    self.assertEqual({row["file"] for row in csv.DictReader(io.StringIO(out))}, {shown})
                else:
                    self.assertIn(f"input: {shown}: WAV", out)
                root = ET.parse(picture).getroot()
                self.assertIn(shown, root.find(f"{SVG}title").text)
        missing = run("analyze", directory + b"/absent \xff.wav")
        self.assertEqual(missing.status, 2)
        self.assertIn("absent \\xFF.wav: cannot open", missing.raw_err.decode("utf-8"))

    def test_plot_onto_an_input_is_refused(self):
        audio = self.work / "input.wav"
        audio.write_bytes(self.wav)
        (self.work / "link.wav").symlink_to(audio)
        os.link(audio, self.work / "hard.wav")
        for plot in (audio, f"{self.work}/./input.wav", self.work / "link.wav", self.work / "hard.wav"):
            with self.subTest(plot=plot):
                result = run("analyze", audio, "--plot", plot)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(result.out, "")
                self.assertEqual(result.err.count("\n"), 1, result)
                self.assertIn("is an input; it is not overwritten", result.err)
                self.assertEqual(audio.read_bytes(), self.wav)

    def test_decoder_chatter_never_reaches_stderr(self):
        # The MP3 decoder reports each resync on stderr as it skips the junk:
        # (arguments, exit status, the tool's own message)
        cases = [([], 1, None), (["--frames", 30], 2, "11 frames fit from offset 0 with hop 4096, 30 were asked for")]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run("analyze", DATA / "chatter.mp3", "--convert", *args)
                self.assertEqual(result.status, status, result)
                self.assertEqual(len(text_tables(result.out)[0][1]), 11, result)
                self.assertEqual(result.err, f"toneprobe: {DATA / 'chatter.mp3'}: {message}\n" if message else "")


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "data")
    DATA = arguments.data
    run_tests(arguments)
