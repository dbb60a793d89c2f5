#!/usr/bin/env python3
"""Which frames and channels `analyze` reads: --offset, --skip, --hop,
--frames and --channel.

    python3 test_frames.py --tool build/.../toneprobe --data tests/cli/data \\
        [unittest arguments, e.g. FrameSelectionTests]
"""

from cli_support import (FRAME, WorkDir, analyze_json, frames_of, generate, input_of, run, sine, write_wav,
                         parse_arguments, run_tests)


class FrameSelectionTests(WorkDir):
    """--offset, --skip, --hop and --frames pick the frames that are analysed."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # 2 frames of 1000 Hz, then 2 frames of 3000 Hz (bins 85 and 256).
        samples = sine(1000, 10000, 48000, 2 * FRAME) + sine(3000, 10000, 48000, 2 * FRAME)
        cls.two_tones = write_wav(cls.work / "two_tones.wav", [samples], 48000)

    CASES = [
        # (arguments, expected first samples, expected library bins)
        ([], [0, 4096, 8192, 12288], [85, 85, 256, 256]),
        (["--offset", 8192], [8192, 12288], [256, 256]),
        (["--hop", 8192], [0, 8192], [85, 256]),
        (["--offset", 2048, "--hop", 2048, "--frames", 2], [2048, 4096], [85, 85]),
        (["--offset", 10240, "--frames", 1], [10240], [256]),
        (["--frames", 1], [0], [85]),
        (["--offset", 12288], [12288], [256]),
        # --skip is in seconds, rounded to the nearest sample: 4095.998 -> 4096.
        (["--skip", 0.0853333], [4096, 8192, 12288], [85, 256, 256]),
        (["--skip", 0.0853333, "--offset", 4096], [8192, 12288], [256, 256]),
        (["--skip", 0.0853333, "--hop", 8192], [4096, 12288], [85, 256]),
    ]

    def test_frames_chosen(self):
        for args, starts, bins in self.CASES:
            with self.subTest(args=args):
                doc = analyze_json(self, self.two_tones, *args)
                frames = frames_of(doc)
                self.assertEqual([f["start_sample"] for f in frames], starts)
                self.assertEqual([f["start_s"] for f in frames], [s / 48000 for s in starts])
                self.assertEqual([f["bin"] for f in frames], bins)
                self.assertEqual([f["frame"] for f in frames], list(range(len(starts))))
                selection = input_of(doc)["selection"]
                given = dict(zip(args[::2], args[1::2]))
                self.assertEqual(selection["offset"], given.get("--offset", 0))
                self.assertAlmostEqual(selection["skip_s"], given.get("--skip", 0))
                self.assertEqual(selection["hop"], given.get("--hop", FRAME))
                self.assertEqual(selection["frame_length"], FRAME)


class ChannelTests(WorkDir):
    """--channel picks one channel of a multi-channel file, or all of them,
    each with its own expected tone."""

    # One tone per channel: (channel, library bin, fundamental Hz)
    CHANNELS = [(0, 85, 996), (1, 256, 3000), (2, 1280, 15000)]

    def test_each_channel_has_its_own_tone(self):
        path = generate(self, self.work / "three.wav", "--freq", "1000,3000,15000", "--seconds", 0.3)
        for channel, bin_, hz in self.CHANNELS:
            with self.subTest(channel=channel):
                doc = analyze_json(self, path, "--channel", channel)
                self.assertEqual(input_of(doc)["channels"], 3)
                self.assertEqual([c["channel"] for c in input_of(doc)["analysed_channels"]], [channel])
                self.assertEqual({f["channel"] for f in frames_of(doc)}, {channel})
                self.assertEqual({f["bin"] for f in frames_of(doc)}, {bin_})
                self.assertEqual({f["fundamental_hz"] for f in frames_of(doc)}, {hz})

    def test_flac_channels(self):
        for channel, bin_ in ((0, 85), (1, 256)):
            with self.subTest(channel=channel):
                doc = analyze_json(self, DATA / "tone_1k_3k.flac", "--channel", channel)
                info = input_of(doc)
                self.assertEqual(info["format"], "FLAC (Free Lossless Audio Codec)")
                self.assertEqual((info["encoding"], info["converted"]), ("16-bit PCM", False))
                self.assertEqual((info["channels"], info["declared_samples_per_channel"]), (2, 4800))
                self.assertEqual([f["bin"] for f in frames_of(doc)], [bin_])

    def test_one_frequency_fills_every_channel(self):
        path = generate(self, self.work / "same.wav", "--freq", 3000, "--channels", 2, "--seconds", 0.1)
        for channel in (0, 1):
            doc = analyze_json(self, path, "--channel", channel)
            self.assertEqual(input_of(doc)["channels"], 2)
            self.assertEqual(frames_of(doc)[0]["bin"], 256)

    # --channel all --expect A,B: (expectations, exit status, per channel: verdict, FreqCheck frames passed)
    PER_CHANNEL = [
        ("1000,1500", 0, [("pass", 2), ("pass", 2)]),
        ("1500,1000", 1, [("fail", 0), ("fail", 0)]),
        ("1000,1000", 1, [("pass", 2), ("fail", 0)]),
        ("1000", 1, [("pass", 2), ("fail", 0)]),  # one frequency for every channel
    ]

    def test_all_channels_with_an_expectation_each(self):
        path = generate(self, self.work / "stereo.wav", "--freq", "1000,1500", "--seconds", 0.2)
        for expect, status, channels in self.PER_CHANNEL:
            with self.subTest(expect=expect):
                doc = analyze_json(self, path, "--channel", "all", "--expect", expect, status=status)
                wanted = [int(e) for e in expect.split(",")] * (2 if "," not in expect else 1)
                self.assertEqual([(c["channel"], c["expect_hz"]) for c in input_of(doc)["analysed_channels"]],
                                 list(enumerate(wanted)))
                frames = frames_of(doc)
                # Frame positions in order, channel by channel within each.
                self.assertEqual([(f["frame"], f["channel"]) for f in frames], [(0, 0), (0, 1), (1, 0), (1, 1)])
                record = doc["files"][0]
                for c, (verdict, passed) in enumerate(channels):
                    own = [f for f in frames if f["channel"] == c]
                    self.assertEqual(sum(f["freq_check"] for f in own), passed)
                    self.assertEqual(record["channels"][c]["verdict"], verdict)
                    self.assertEqual(record["channels"][c]["passed_frames"], passed)
                    self.assertEqual(record["channels"][c]["reasons"], [] if verdict == "pass" else ["frequency"])
                text = run("analyze", path, "--channel", "all", "--expect", expect)
                self.assertEqual(text.status, status, text)
                for c, (verdict, passed) in enumerate(channels):
                    self.assertIn(f"channel {c}: FreqCheck({wanted[c]}): {'pass' if verdict == 'pass' else 'FAIL'}, "
                                  f"{passed} of 2 frames pass", text.out)


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "data")
    DATA = arguments.data
    run_tests(arguments)
