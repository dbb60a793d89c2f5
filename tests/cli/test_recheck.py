#!/usr/bin/env python3
"""End-to-end tests of kept recordings and `toneprobe recheck`.

`analyze --store --keep-recordings` keeps each input under its SHA-256 and
names it in the run's record; `recheck` judges it again with the stored
plan and settings and says whether every figure has the same bits.  The
stores are SQLite files in temporary directories, read and changed with
sqlite3 directly where a test needs to.

    python3 test_recheck.py --tool build/.../toneprobe [unittest arguments, e.g. KeepRecordingsTests]
"""
import argparse
import hashlib
import json
import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

TOOL = None  # path of the toneprobe executable


def run(*args, env=None):
    completed = subprocess.run([TOOL, *map(str, args)], capture_output=True, env=env, timeout=120)
    completed.out = completed.stdout.decode("utf-8", errors="replace")
    completed.err = completed.stderr.decode("utf-8", errors="replace")
    return completed


def generate(path, *extra, seconds=0.3, freq=1000):
    done = run("generate", "--freq", freq, "--seconds", seconds, *extra, path)
    assert done.returncode == 0, done.err
    return path


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def stored_runs(store):
    """The runs table as dicts, oldest first."""
    db = sqlite3.connect(store)
    db.row_factory = sqlite3.Row
    try:
        return [dict(r) for r in db.execute("SELECT * FROM runs ORDER BY recorded_at, run_id")]
    finally:
        db.close()


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-recheck-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
        self.env["XDG_STATE_HOME"] = str(self.tmp / "state")
        self.store = self.tmp / "runs.sqlite"
        self.kept = self.tmp / "kept"

    def analyze(self, *args):
        done = run("analyze", "--store", self.store, *args, env=self.env)
        self.assertIn(done.returncode, (0, 1), done.err)
        return done


class KeepRecordingsTests(TempDirTest):
    def test_each_recording_is_kept_once_under_its_hash_and_named_in_its_run(self):
        first = generate(self.tmp / "first.wav")
        second = generate(self.tmp / "second.wav", freq=1500)
        again = self.tmp / "again.wav"
        shutil.copyfile(first, again)
        for wav in (first, second, again):
            done = self.analyze("--keep-recordings", self.kept, wav)
            self.assertEqual(done.err, "")
        self.assertEqual(sorted(p.name for p in self.kept.iterdir()),
                         sorted({f"{sha256(first)}.wav", f"{sha256(second)}.wav"}))
        runs = stored_runs(self.store)
        self.assertEqual([r["input_sha256"] for r in runs], [sha256(first), sha256(second), sha256(first)])
        for r in runs:
            self.assertEqual(pathlib.Path(r["recording_path"]), self.kept.resolve() / f"{r['input_sha256']}.wav")
            self.assertEqual(sha256(r["recording_path"]), r["input_sha256"])

    def test_a_kept_file_that_does_not_hold_its_hash_is_left_and_the_verdict_stands(self):
        wav = generate(self.tmp / "take.wav")
        self.kept.mkdir()
        impostor = self.kept / f"{sha256(wav)}.wav"
        impostor.write_bytes(b"not the recording")
        for expected, extra in ((0, []), (1, ["--max-thd-db", "-200"])):
            with self.subTest(extra=extra):
                done = run("analyze", "--store", self.store, "--keep-recordings", self.kept, *extra, wav,
                           env=self.env)
                self.assertEqual(done.returncode, expected, done.err)
                self.assertIn("does not hold the bytes its name says", done.err)
                self.assertEqual(impostor.read_bytes(), b"not the recording")
        runs = stored_runs(self.store)
        self.assertEqual([r["recording_path"] for r in runs], [None, None])
        self.assertEqual([r["input_sha256"] for r in runs], [sha256(wav)] * 2)

    def test_a_plans_keep_recordings_key_is_used_unless_the_option_is_given(self):
        wav = generate(self.tmp / "take.wav")
        plan = self.tmp / "plan.toml"
        plan.write_text(f'store = "{self.store}"\nkeep_recordings = "{self.tmp / "planned"}"\n')
        self.assertEqual(run("analyze", "--plan", plan, wav, env=self.env).returncode, 0)
        self.assertEqual(run("analyze", "--plan", plan, "--keep-recordings", self.kept, wav,
                             env=self.env).returncode, 0)
        self.assertEqual([pathlib.Path(r["recording_path"]).parent for r in stored_runs(self.store)],
                         [(self.tmp / "planned").resolve(), self.kept.resolve()])

    def test_keeping_needs_a_store_and_a_directory(self):
        wav = generate(self.tmp / "take.wav")
        (self.tmp / "file").write_text("")
        cases = [
            (["analyze", "--keep-recordings", self.kept, wav], 2, "go with a store"),
            (["analyze", "--store", self.store, "--keep-recordings", self.tmp / "file", wav], 0, "not a directory"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                done = run(*args, env=self.env)
                self.assertEqual(done.returncode, status, done.err)
                self.assertIn(message, done.err)
        self.assertEqual([r["recording_path"] for r in stored_runs(self.store)], [None])


def main():
    global TOOL
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
