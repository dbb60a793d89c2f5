#!/usr/bin/env python3
"""End-to-end tests of `toneprobe response --store`: each recording one run
with every point of its response, its delay, drift, polarity, verdict,
reasons and failing points, in a SQLite file and in a PostgreSQL server of
the tests' own; `runs` listing them, `recheck` judging a kept recording
again, a failed store spooling the run, and the HTML report drawing the
stored responses over their plan's mask.

    python3 test_response_store.py --tool build/.../toneprobe [unittest arguments, e.g. SqliteResponseStoreTests]

The store's helpers (temporary directories, the PostgreSQL server) are
test_store.py's; the report's parser is test_report.py's.
"""
import json
import math
import pathlib
import sqlite3

import test_report
import test_store
from cli_support import parse_arguments, read_wav_samples, run, run_tests, write_wav

HOSTILE = "<script>alert(1)</script>"
PLAN = """[response]
sweep = [100, 10000]
seconds = 0.5
upper = [[100, 1], [10000, 1]]
lower = [[100, -1], [10000, -1]]
"""


def recordings(tmp):
    """A recording that passes the plan's ±1 dB mask, and the same 6 dB down,
    which fails it at every point."""
    good = tmp / "good.wav"
    done = run("generate", "--sweep", "100:10000", "--seconds", "0.5", good)
    assert done.status == 0, done.err
    samples, (channels, rate, _, _) = read_wav_samples(good)
    bad = tmp / "bad.wav"
    write_wav(bad, [[s / 2 for s in samples]], rate)
    plan = tmp / "plan.toml"
    plan.write_text(PLAN)
    return good, bad, plan


def without(record, *keys):
    return {k: v for k, v in record.items() if k not in keys}


class ResponseStoreChecks:
    """The checks on a store at `self.location`, reached with `self.env`, and
    how its tables are read: `self.select(sql)` giving rows of text."""

    def respond(self, *args, status=None):
        done = run("response", "--store", self.location, *args, env=self.env)
        if status is not None:
            self.assertEqual(done.status, status, done.err)
        return done

    def test_each_recording_is_one_run_with_every_point_and_its_verdict(self):
        good, bad, plan = recordings(self.tmp)
        done = self.respond("--plan", plan, "--unit", HOSTILE, "--station", "line 4", "--fixture", "F1",
                            "--operator", "kim", "--json", good, bad, status=1)
        printed = {r["file"]: r for r in json.loads(done.out)["responses"]}
        self.assertEqual(done.err, "")
        listed = test_store.runs_json(self.location, env=self.env)
        self.assertEqual(sorted((r["input"], r["verdict"], r["unit"], r["station"]) for r in listed),
                         [(str(bad), "fail", HOSTILE, "line 4"), (str(good), "pass", HOSTILE, "line 4")])
        failed = test_store.runs_json(self.location, "--failed", env=self.env)
        self.assertEqual([r["input"] for r in failed], [str(bad)])
        for run_listed in listed:
            response = printed[run_listed["input"]]
            self.assertEqual(run_listed["reasons"], response["reasons"])
            summary, = self.select(f"SELECT summary FROM runs WHERE run_id = '{run_listed['run_id']}'")
            # delay, drift, polarity, the verdict and the failing points: as printed, to the bit
            self.assertEqual(json.loads(summary[0]), without(response, "points"))
            points = self.select("SELECT point_index, frequency_hz, response_db, passed, reasons, record FROM "
                                 f"response_points WHERE run_id = '{run_listed['run_id']}' ORDER BY point_index")
            self.assertEqual(len(points), len(response["points"]))
            self.assertGreater(len(points), 50)
            for (index, hz, db, passed, reasons, record), shown in zip(points, response["points"]):
                self.assertEqual(json.loads(record), without(shown, "reasons"), index)
                self.assertEqual(float(hz), shown["frequency_hz"])
                self.assertEqual(float(db), shown["response_db"])
                self.assertEqual(reasons, " ".join(shown["reasons"]))
                self.assertEqual(int(passed), 0 if shown["reasons"] else 1)
        self.assertTrue(any(p["reasons"] == ["response_low"] for p in printed[str(bad)]["points"]))

    def test_the_report_draws_each_stored_response_over_its_mask(self):
        good, bad, plan = recordings(self.tmp)
        self.respond("--plan", plan, "--unit", HOSTILE, good, bad, status=1)
        # A response judged without a plan is drawn over no mask.
        self.respond("--sweep", "100:10000", "--seconds", "0.5", good, status=0)
        out = test_report.write_report(self.tmp, self.location, self.env)
        text = out.read_text(encoding="utf-8")
        page = test_report.Page(text)
        section = text[text.index('<section id="responses">'):]
        section = section[:section.index("</section>")]
        self.assertEqual(section.count("<svg"), 1)
        self.assertEqual(section.count('class="response pass"'), 1)
        self.assertEqual(section.count('class="response fail"'), 1)
        self.assertEqual(section.count('class="mask"'), 2)
        self.assertIn("2 responses drawn (1 failed)", page.by_id["responses"])
        self.assertIn(str(plan), page.by_id["responses"])
        self.assertIn("&lt;script&gt;", text)
        self.assertNotIn(HOSTILE, text)

    def test_a_store_that_fails_costs_only_the_record(self):
        good, bad, plan = recordings(self.tmp)
        spool = self.tmp / "spool"
        broken = self.tmp / "no such dir" / "runs.sqlite"
        done = run("response", "--store", broken, "--spool", spool, "--plan", plan, bad, env=self.env)
        self.assertEqual(done.status, 1, done.err)
        self.assertIn("the run was not stored", done.err)
        self.assertIn("FAIL", done.out)
        synced = run("store", "sync", "--store", self.location, "--spool", spool, env=self.env)
        self.assertEqual(synced.status, 0, synced.err)
        listed = test_store.runs_json(self.location, env=self.env)
        self.assertEqual([r["verdict"] for r in listed], ["fail"])
        count, = self.select(f"SELECT COUNT(*) FROM response_points WHERE run_id = '{listed[0]['run_id']}'")
        self.assertGreater(int(count[0]), 50)
        again = run("store", "sync", "--store", self.location, "--spool", spool, env=self.env)
        self.assertEqual(again.status, 0, again.err)
        self.assertEqual(len(test_store.runs_json(self.location, env=self.env)), 1)

    def test_a_kept_response_run_is_judged_again_to_the_bit(self):
        good, bad, plan = recordings(self.tmp)
        keep = self.tmp / "kept"
        cases = [  # (how it was judged, recordings, its exit status)
            (["--plan", plan], [bad], 1),
            (["--sweep", "100:10000", "--seconds", "0.5", "--resolution", "1/12", "--smoothing", "1/6"], [good], 0),
        ]
        before = set()
        for args, files, status in cases:
            with self.subTest(args=args):
                self.respond(*args, "--keep-recordings", keep, *files, status=status)
                now = {r["run_id"] for r in test_store.runs_json(self.location, env=self.env)}
                run_id, = now - before
                before = now
                points, = self.select(f"SELECT COUNT(*) FROM response_points WHERE run_id = '{run_id}'")
                checked = run("recheck", "--store", self.location, run_id, env=self.env)
                self.assertEqual(checked.status, 0, checked.err)
                self.assertIn(f"the same: {points[0]} points, every figure the same bits, verdict "
                              f"{'pass' if status == 0 else 'fail'} as stored", checked.out)

    def test_options_of_a_store_need_one(self):
        good, _, plan = recordings(self.tmp)
        done = run("response", "--plan", plan, "--unit", "SN-1", good, env=self.env)
        self.assertEqual(done.status, 2)
        self.assertIn("go with a store", done.err)


class SqliteResponseStoreTests(ResponseStoreChecks, test_store.TempDirTest):
    def setUp(self):
        super().setUp()
        self.location = self.tmp / "runs.sqlite"

    def select(self, sql):
        db = sqlite3.connect(self.location)
        try:
            return [tuple("" if v is None else (repr(v) if isinstance(v, float) else str(v)) for v in row)
                    for row in db.execute(sql)]
        finally:
            db.close()

    def test_the_report_draws_the_newest_200_responses_and_says_so(self):
        good, bad, plan = recordings(self.tmp)
        self.respond("--plan", plan, bad, status=1)
        self.respond("--plan", plan, good, status=0)
        db = sqlite3.connect(self.location)
        try:
            # 250 earlier copies of the failing run: the newest 200 drawn are the passing run and 199 copies.
            failing, = db.execute("SELECT run_id FROM runs WHERE status = 'fail'").fetchone()
            columns = [c[1] for c in db.execute("PRAGMA table_info(runs)")]
            for i in range(250):
                copied = ", ".join(f"'copy-{i:03}'" if c == "run_id" else
                                   f"'2026-01-01T00:00:{i % 60:02}.{i:03}Z'" if c == "recorded_at" else c
                                   for c in columns)
                db.execute(f"INSERT INTO runs SELECT {copied} FROM runs WHERE run_id = ?", (failing,))
                db.execute("INSERT INTO response_points SELECT ?, point_index, frequency_hz, response_db, passed, "
                           "reasons, record FROM response_points WHERE run_id = ?", (f"copy-{i:03}", failing))
            db.commit()
        finally:
            db.close()
        text = test_report.write_report(self.tmp, self.location, self.env).read_text(encoding="utf-8")
        section = text[text.index('<section id="responses">'):]
        section = section[:section.index("</section>")]
        self.assertIn("252 responses; the newest 200 are drawn (199 of them failed)", section)
        self.assertEqual(section.count('class="response pass"'), 1)
        self.assertEqual(section.count('class="response fail"'), 199)

    def test_a_changed_point_is_named_by_recheck(self):
        _, bad, plan = recordings(self.tmp)
        self.respond("--plan", plan, "--keep-recordings", self.tmp / "kept", bad, status=1)
        run_id = test_store.runs_json(self.location, env=self.env)[0]["run_id"]
        db = sqlite3.connect(self.location)
        try:
            # The first point whose third harmonic is read.
            index, point = next((index, point) for index, point in (
                (index, json.loads(record)) for index, record in db.execute(
                    "SELECT point_index, record FROM response_points WHERE run_id = ? ORDER BY point_index",
                    (run_id,))) if point["h3_db"] is not None)
            point["h3_db"] = math.nextafter(point["h3_db"], math.inf)  # one bit up
            db.execute("UPDATE response_points SET record = ? WHERE run_id = ? AND point_index = ?",
                       (json.dumps(point), run_id, index))
            db.commit()
        finally:
            db.close()
        checked = run("recheck", "--store", self.location, run_id, env=self.env)
        self.assertEqual(checked.status, 1, checked.err)
        self.assertIn("different in 1 field", checked.out)
        self.assertIn(f"point {index}: h3_db", checked.out)
        db = sqlite3.connect(self.location)
        try:
            db.execute("UPDATE runs SET settings = '[\"--glitches\"]' WHERE run_id = ?", (run_id,))
            db.commit()
        finally:
            db.close()
        refused = run("recheck", "--store", self.location, run_id, env=self.env)
        self.assertEqual(refused.status, 2)
        self.assertIn("does not take its stored settings", refused.err)

    def test_a_store_of_the_schema_before_is_upgraded_and_takes_responses(self):
        good, _, plan = recordings(self.tmp)
        fixture = pathlib.Path(__file__).parent.parent / "store" / "data" / "schema_v3.sql"
        db = sqlite3.connect(self.location)
        db.executescript(fixture.read_text())
        db.close()
        self.respond("--plan", plan, good, status=0)
        self.assertEqual(self.select("SELECT version FROM schema_version"), [("4",)])
        self.assertEqual(len(test_store.runs_json(self.location, env=self.env)), 2)


class ResponseReportBrowserTests(test_store.TempDirTest):
    """The report's response section in Debian's chromium, headless."""

    chromium = test_report.BrowserTests.chromium

    def test_the_browser_shows_the_responses_over_their_mask(self):
        location = self.tmp / "runs.sqlite"
        good, bad, plan = recordings(self.tmp)
        done = run("response", "--store", location, "--plan", plan, "--unit", HOSTILE, good, bad, env=self.env)
        self.assertEqual(done.status, 1, done.err)
        report = test_report.write_report(self.tmp, location, self.env)
        shot = self.tmp / "report.png"
        self.chromium(f"--screenshot={shot}", "--window-size=1280,2400", report.as_uri())
        self.assertEqual(test_report.png_size(shot), (1280, 2400))
        dom = self.chromium("--dump-dom", report.as_uri())
        page = test_report.Page(dom)
        self.assertIn("Frequency responses overlaid on their masks", page.by_id["responses"])
        self.assertIn("2 responses drawn (1 failed)", page.by_id["responses"])
        polylines = [attributes.get("class") for tag, attributes in page.tags if tag == "polyline"]
        self.assertEqual(sorted(c for c in polylines if c in ("response pass", "response fail", "mask")),
                         ["mask", "mask", "response fail", "response pass"])
        self.assertNotIn("script", [tag for tag, _ in page.tags])


class PostgresResponseStoreTests(ResponseStoreChecks, test_store.PostgresServerTest, test_store.TempDirTest):
    def setUp(self):
        super().setUp()
        self.location = self.server.url

    def select(self, sql):
        # psql's unaligned rows; the doubles in their shortest exact digits
        # (PostgreSQL 12 and later).
        text = self.server.query(sql)
        return [tuple(line.split("|")) for line in text.splitlines()] if text else []


if __name__ == "__main__":
    run_tests(parse_arguments(__doc__, "tool"))
