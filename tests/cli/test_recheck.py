#!/usr/bin/env python3
"""End-to-end tests of kept recordings and `toneprobe recheck`.

`analyze --store --keep-recordings` keeps each input under its SHA-256 and
names it in the run's record; `recheck` judges it again with the stored
plan and settings and says whether every figure has the same bits.  The
stores are SQLite files in temporary directories, read and changed with
sqlite3 directly where a test needs to.

    python3 test_recheck.py --tool build/.../toneprobe [unittest arguments, e.g. KeepRecordingsTests]
"""
import hashlib
import json
import math
import os
import pathlib
import shutil
import sqlite3
import tempfile
import unittest

import test_store
from cli_support import parse_arguments, run, run_tests


def generate(path, *extra, seconds=0.3, freq=1000):
    done = run("generate", "--freq", freq, "--seconds", seconds, *extra, path)
    assert done.status == 0, done.err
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
        self.assertIn(done.status, (0, 1), done.err)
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
                self.assertEqual(done.status, expected, done.err)
                self.assertIn("does not hold the bytes its name says", done.err)
                self.assertEqual(impostor.read_bytes(), b"not the recording")
        runs = stored_runs(self.store)
        self.assertEqual([r["recording_path"] for r in runs], [None, None])
        self.assertEqual([r["input_sha256"] for r in runs], [sha256(wav)] * 2)

    def test_a_kept_file_of_the_inputs_size_is_used_unread_and_recheck_refuses_it_once_altered(self):
        # A kept file is not hashed again on every run: one of the input's
        # size is taken as it is, and recheck, which hashes it, catches a
        # change; one of another size is never used.
        wav = generate(self.tmp / "take.wav")
        self.analyze("--keep-recordings", self.kept, wav)
        kept = self.kept / f"{sha256(wav)}.wav"
        altered = bytearray(kept.read_bytes())
        altered[-1] ^= 1
        kept.write_bytes(bytes(altered))
        done = self.analyze("--keep-recordings", self.kept, wav)
        self.assertEqual(done.err, "")
        second = stored_runs(self.store)[-1]
        self.assertEqual(pathlib.Path(second["recording_path"]), kept.resolve())
        self.assertEqual(kept.read_bytes(), bytes(altered))
        rechecked = run("recheck", "--store", self.store, second["run_id"], env=self.env)
        self.assertEqual(rechecked.status, 2, rechecked.out)
        self.assertIn("it is not judged", rechecked.err)

    def test_a_plans_keep_recordings_key_is_used_unless_the_option_is_given(self):
        wav = generate(self.tmp / "take.wav")
        plan = self.tmp / "plan.toml"
        plan.write_text(f'store = "{self.store}"\nkeep_recordings = "{self.tmp / "planned"}"\n')
        self.assertEqual(run("analyze", "--plan", plan, wav, env=self.env).status, 0)
        self.assertEqual(run("analyze", "--plan", plan, "--keep-recordings", self.kept, wav,
                             env=self.env).status, 0)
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
                self.assertEqual(done.status, status, done.err)
                self.assertIn(message, done.err)
        self.assertEqual([r["recording_path"] for r in stored_runs(self.store)], [None])


class RecheckTests(TempDirTest):
    def store_run(self, wav, *args):
        """Stores one run of `wav`, kept; returns its id."""
        self.analyze("--keep-recordings", self.kept, *args, wav)
        return stored_runs(self.store)[-1]["run_id"]

    def recheck(self, run_id):
        return run("recheck", "--store", self.store, run_id, env=self.env)

    def test_a_kept_run_judged_again_gives_the_same_bits_and_verdict(self):
        plan = self.tmp / "plan.toml"
        plan.write_text("skip = 0.05\n[limits]\nmax_thd_db = -40\n")
        json_plan = self.tmp / "plan.json"
        json_plan.write_text('{"require": 50, "limits": {"min_snr_db": 20}}')
        stereo = generate(self.tmp / "stereo.wav", "--freq", 1500, "--channels", 2, "--noise-dbfs", -50)
        noisy = generate(self.tmp / "noisy.wav", "--noise-dbfs", -40, seconds=0.5)
        raw = generate(self.tmp / "take.raw", "--raw", "--rate", 44100)
        cases = [
            ("plain", noisy, [], "pass"),
            ("failing on the command line", noisy, ["--max-thd-db", "-200"], "fail"),
            ("a TOML plan and glitches", noisy, ["--plan", plan, "--glitches"], "pass"),
            ("a JSON plan", noisy, ["--plan", json_plan, "--hop", "1000"], "pass"),
            ("two channels, one expectation each", stereo,
             ["--channel", "all", "--expect", "1000,1500", "--level-dbfs", "-40:-3"], "pass"),
            ("raw PCM", raw, ["--raw", "--rate", 44100, "--channels", 1, "--offset", 100, "--frames", 2], "pass"),
        ]
        for name, wav, args, verdict in cases:
            with self.subTest(name):
                run_id = self.store_run(wav, *args)
                self.assertEqual(stored_runs(self.store)[-1]["status"], verdict)
                done = self.recheck(run_id)
                self.assertEqual((done.status, done.err), (0, ""), done.out)
                self.assertRegex(done.out, rf"^run {run_id}: the same: [1-9][0-9]* frames?, every figure the same "
                                           rf"bits, verdict {verdict} as stored\n$")

    def test_a_changed_kept_recording_is_refused(self):
        run_id = self.store_run(generate(self.tmp / "take.wav"))
        kept = pathlib.Path(stored_runs(self.store)[0]["recording_path"])
        data = bytearray(kept.read_bytes())
        data[-1] ^= 1
        kept.write_bytes(bytes(data))
        done = self.recheck(run_id)
        self.assertEqual(done.status, 2, done.out)
        self.assertEqual(done.out, "")
        self.assertIn(f"has SHA-256 {hashlib.sha256(data).hexdigest()}, not the", done.err)
        self.assertIn("it is not judged", done.err)

    def test_a_stored_figure_or_verdict_changed_in_sql_is_named(self):
        wav = generate(self.tmp / "take.wav", "--noise-dbfs", -60)
        def next_up(value):
            return math.nextafter(value, math.inf)

        def change_record_figure(db, run_id, key):
            record, = db.execute("SELECT record FROM frames WHERE run_id = ? AND frame_index = 1", (run_id,)).fetchone()
            figures = json.loads(record)
            figures[key] = next_up(figures[key])  # one unit in the last place: repr keeps every bit
            db.execute("UPDATE frames SET record = ? WHERE run_id = ? AND frame_index = 1",
                       (json.dumps(figures), run_id))

        cases = [
            ("thd_db", lambda db, i: change_record_figure(db, i, "thd_db"), "frame 1 channel 0: thd_db"),
            ("fundamental_hz", lambda db, i: change_record_figure(db, i, "fundamental_hz"),
             "frame 1 channel 0: fundamental_hz"),
            ("start_s column", lambda db, i: db.execute(
                "UPDATE frames SET start_s = ? WHERE run_id = ? AND frame_index = 2",
                (next_up(db.execute("SELECT start_s FROM frames WHERE run_id = ? AND frame_index = 2",
                                    (i,)).fetchone()[0]), i)),
             "frame 2 channel 0: start_s (column)"),
            ("verdict", lambda db, i: db.execute("UPDATE runs SET status = 'fail' WHERE run_id = ?", (i,)),
             "verdict"),
            ("summary", lambda db, i: db.execute(
                "UPDATE runs SET summary = json_set(summary, '$.passed_frames', 1) WHERE run_id = ?", (i,)),
             "summary: passed_frames"),
            ("a frame gone", lambda db, i: db.execute(
                "DELETE FROM frames WHERE run_id = ? AND frame_index = 0", (i,)), "frame 0 channel 0"),
        ]
        for name, change, field in cases:
            with self.subTest(name):
                run_id = self.store_run(wav)
                self.assertEqual(self.recheck(run_id).status, 0)
                db = sqlite3.connect(self.store)
                change(db, run_id)
                db.commit()
                db.close()
                done = self.recheck(run_id)
                self.assertEqual(done.status, 1, done.err)
                self.assertEqual(done.err, "")
                self.assertRegex(done.out, rf"^run {run_id}: different in 1 field ")
                self.assertIn(f"\n  {field}: stored ", done.out)

    def test_stored_settings_changed_to_write_files_write_nothing(self):
        run_id = self.store_run(generate(self.tmp / "take.wav"))
        plot, saved = self.tmp / "plot.svg", self.tmp / "saved"
        db = sqlite3.connect(self.store)
        db.execute("UPDATE runs SET settings = ? WHERE run_id = ?",
                   (json.dumps([f"--plot={plot}", f"--save-failures={saved}", "--max-thd-db=-200"]), run_id))
        db.commit()
        db.close()
        done = self.recheck(run_id)
        self.assertEqual(done.status, 1, done.err)  # judged with the changed limit: it now fails
        self.assertIn("verdict stored pass, now fail", done.out)
        self.assertFalse(plot.exists())
        self.assertFalse(saved.exists())

    def test_a_run_that_cannot_be_judged_again_is_refused(self):
        wav = generate(self.tmp / "take.wav")
        self.analyze(wav)
        unkept = stored_runs(self.store)[-1]["run_id"]
        removed = self.store_run(wav)
        os.remove(stored_runs(self.store)[-1]["recording_path"])
        cases = [
            ("no-such-run", "no run no-such-run in the store"),
            (unkept, "has no kept recording (it was stored without --keep-recordings)"),
            (removed, "its kept recording cannot be read"),
        ]
        for run_id, message in cases:
            with self.subTest(run_id=run_id):
                done = self.recheck(run_id)
                self.assertEqual(done.status, 2, done.out)
                self.assertEqual(done.out, "")
                self.assertIn(message, done.err)
        missing = run("recheck", "--store", self.tmp / "missing.sqlite", removed, env=self.env)
        self.assertEqual(missing.status, 2)
        self.assertIn("unable to open database file", missing.err)


class PostgresRecheckTests(test_store.PostgresServerTest, TempDirTest):
    """The same against a PostgreSQL server of the tests' own (test_store.py's)."""

    def test_a_kept_run_is_judged_again_and_a_changed_figure_named(self):
        wav = generate(self.tmp / "take.wav", "--noise-dbfs", -60)
        done = run("analyze", "--store", self.server.url, "--keep-recordings", self.kept, "--max-thd-db", "-40",
                   wav, env=self.env)
        self.assertEqual((done.status, done.err), (0, ""))
        run_id = self.server.query("SELECT run_id FROM runs")
        same = run("recheck", "--store", self.server.url, run_id, env=self.env)
        self.assertEqual((same.status, same.err), (0, ""), same.out)
        self.assertIn("every figure the same bits", same.out)
        self.server.query("UPDATE frames SET reasons = 'thd' WHERE frame_index = 1")
        different = run("recheck", "--store", self.server.url, run_id, env=self.env)
        self.assertEqual(different.status, 1, different.err)
        self.assertIn("\n  frame 1 channel 0: reasons (column): stored thd, now \n", different.out)

    def test_a_store_of_the_second_schema_is_upgraded_in_place(self):
        fixture = pathlib.Path(__file__).resolve().parents[1] / "store" / "data" / "schema_v2.sql"
        self.server.query(fixture.read_text())
        done = run("analyze", "--store", self.server.url, "--keep-recordings", self.kept,
                   generate(self.tmp / "take.wav"), env=self.env)
        self.assertEqual((done.status, done.err), (0, ""))
        self.assertEqual(self.server.query("SELECT version FROM schema_version"), "4")
        self.assertEqual(self.server.query("SELECT unit, fixture, recording_path IS NULL FROM runs "
                                           "ORDER BY recorded_at"), "SN-OLD-1|F2|t\n||f")


if __name__ == "__main__":
    run_tests(parse_arguments(__doc__, "tool"))
