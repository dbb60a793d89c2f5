#!/usr/bin/env python3
"""End-to-end tests of the input's SHA-256 that `analyze --store` keeps.

The hash is taken from the bytes the source reads as it analyses, and the
file is read again only where the source did not read it; these tests give
it inputs that a source reads with gaps, repeats or an early end and check
the stored hash against hashlib's of the whole file.

    python3 test_store_input_hash.py --tool build/.../toneprobe --data tests/cli/data [unittest arguments]
"""
import hashlib
import math
import os
import pathlib
import shutil
import sqlite3
import struct
import tempfile
import threading
import unittest

from cli_support import GIVEN, run, parse_arguments, run_tests


def tone_bytes(seconds, rate=48000):
    count = int(seconds * rate)
    return b"".join(struct.pack("<h", round(8000 * math.sin(2 * math.pi * 1000 * n / rate))) for n in range(count))


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(data, before=b"", after=b""):
    """A 48 kHz mono 16-bit WAV file: `before` and `after` are whole chunks
    around its data chunk."""
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + before + chunk(b"data", data) + after
    return b"RIFF" + struct.pack("<I", len(body)) + body


class StoreInputHashTests(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-hash-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
        self.env["XDG_STATE_HOME"] = str(self.tmp / "state")

    def stored_hashes(self, store):
        with sqlite3.connect(store) as db:
            return dict(db.execute("SELECT input_name, input_sha256 FROM runs"))

    def test_the_stored_hash_is_the_whole_files_however_the_source_reads_it(self):
        data = tone_bytes(1.0)
        big = bytes(range(256)) * 1024  # 256 kB: past any one read of the source
        made = {
            "plain.wav": wav(data),
            "chunk_before.wav": wav(data, before=chunk(b"junk", big)),  # skipped past by a seek
            "chunk_after.wav": wav(data, after=chunk(b"LIST", big)),  # never read by the source
            "odd_chunks.wav": wav(data, before=chunk(b"odd ", b"x" * 7), after=chunk(b"tail", b"y" * 3)),
        }
        for name, content in made.items():
            (self.tmp / name).write_bytes(content)
        shutil.copy(GIVEN.data / "tone_1k_3k.flac", self.tmp / "tone.flac")  # libsndfile seeks about it
        cases = [
            # (inputs, extra arguments)
            (list(made), []),
            (list(made), ["--frames", "1"]),  # the source stops long before the end
            (list(made), ["--jobs", "4"]),  # several inputs at once
            (["tone.flac"], []),
            (["tone.flac"], ["--frames", "1"]),
        ]
        for names, extra in cases:
            with self.subTest(names=names, extra=extra):
                store = self.tmp / f"runs-{len(names)}-{'-'.join(a.strip('-') for a in extra)}.sqlite"
                paths = [self.tmp / n for n in names]
                done = run("analyze", "--store", store, *extra, *paths, env=self.env)
                self.assertIn(done.status, (0, 1), done)
                self.assertNotIn("not stored", done.err)
                want = {str(p): hashlib.sha256(p.read_bytes()).hexdigest() for p in paths}
                self.assertEqual(self.stored_hashes(store), want)

    def test_an_input_read_once_is_stored_unhashed_and_not_kept(self):
        content = wav(tone_bytes(0.5))
        fifo = self.tmp / "take.fifo"
        os.mkfifo(fifo)

        def feed_fifo():
            with open(fifo, "wb") as writer:
                writer.write(content)

        cases = [
            # (input, how its bytes come, --keep-recordings, the note)
            ("-", "stdin", False, None),
            ("-", "stdin", True, "standard input is read once: its recording was not kept"),
            (str(fifo), "fifo", False, None),
            (str(fifo), "fifo", True, "a pipe or a device is read once: its recording was not kept"),
        ]
        for number, (given, how, keep, note) in enumerate(cases):
            with self.subTest(how=how, keep=keep):
                store, kept = self.tmp / f"runs-{number}.sqlite", self.tmp / f"kept-{number}"
                writer = threading.Thread(target=feed_fifo) if how == "fifo" else None
                if writer:
                    writer.start()
                extra = ["--keep-recordings", kept] if keep else []
                done = run("analyze", "--store", store, *extra, given, stdin=content if how == "stdin" else b"",
                           env=self.env, timeout=60)
                if writer:
                    writer.join()
                self.assertEqual(done.status, 0, done)
                self.assertEqual(done.err, "")
                with sqlite3.connect(store) as db:
                    self.assertEqual(db.execute("SELECT input_sha256, recording_path FROM runs").fetchall(),
                                     [(None, None)])
                    notes = [body for (body,) in db.execute("SELECT body FROM run_notes WHERE kind = 'note'")]
                self.assertEqual(notes, [note] if note else [])
                self.assertFalse(kept.exists() and any(kept.iterdir()))

    def test_the_kept_recording_is_the_file_its_hash_names(self):
        content = wav(tone_bytes(0.5), before=chunk(b"junk", b"z" * 70000))
        path = self.tmp / "take.wav"
        path.write_bytes(content)
        store, kept = self.tmp / "runs.sqlite", self.tmp / "kept"
        for _ in range(2):  # kept the first time, found again the second
            done = run("analyze", "--store", store, "--keep-recordings", kept, path, env=self.env)
            self.assertEqual(done.status, 0, done)
            self.assertEqual(done.err, "")
        digest = hashlib.sha256(content).hexdigest()
        with sqlite3.connect(store) as db:
            rows = db.execute("SELECT input_sha256, recording_path FROM runs").fetchall()
        self.assertEqual(rows, [(digest, str(kept / f"{digest}.wav"))] * 2)
        self.assertEqual((kept / f"{digest}.wav").read_bytes(), content)


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool", "data")
    run_tests(arguments)
