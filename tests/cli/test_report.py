#!/usr/bin/env python3
"""End-to-end tests of `toneprobe report`: runs stored with `analyze --store`
(passing and failing, one unit's serial a `<script>` tag) into a SQLite file
and into a PostgreSQL server of the tests' own, the report written, parsed
with html.parser and checked against what was stored; then opened in a real
browser (Debian chromium, headless): a screenshot taken, its DOM checked.

    python3 test_report.py --tool build/.../toneprobe [unittest arguments, e.g. SqliteReportTests]

The store's helpers (its temporary directories, its PostgreSQL server) are
test_store.py's.
"""
import html.parser
import json
import os
import pathlib
import re
import shutil
import sqlite3
import struct
import subprocess
import tempfile

import test_store
from cli_support import parse_arguments, run, run_tests

HOSTILE = "<script>alert(1)</script>"
PLAN = """device = "speaker"
[limits]
max_thd_db = -40
min_snr_db = 50
level_dbfs = [-20, -3]
[[channel]]
index = 0
expect = 1000
tolerance = 2.0
"""
CHARTED = ["frequency_hz", "level_dbfs", "thd_db", "snr_db"]
# (unit, station, good take?) in the order stored; SN-6 fails, then passes.
RUNS = [("SN-1", "line 1", True), ("SN-2", "line 1", True), ("SN-3", "line 2", True), ("SN-5", "line 2", False),
        (HOSTILE, "line 2", False), ("SN-6", "line 1", False), ("SN-6", "line 1", True), ("SN-4", "line 2", True)]


class Page(html.parser.HTMLParser):
    """What a report page holds: its tags and attributes, the text of each
    element with an id, its tables (rows of cell texts, with the row's class)
    and, for each charted figure, its capability table and charts."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags = []           # (tag, attributes)
        self.by_id = {}          # id -> text
        self.tables = []         # [{"class": ..., "rows": [(row class, [cell text])]}]
        self.figures = {}        # figure key -> {"cells": [[...]], "svgs": n}
        self._open_ids = []      # (id, depth)
        self._depth = 0
        self._cell = None
        self._figure = None      # (key, depth)
        self.feed(text)
        self.close()

    VOID = {"meta", "br", "img", "link", "input", "hr", "rect", "line", "circle", "polyline"}

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.append((tag, attributes))
        if tag == "table":
            self.tables.append({"class": attributes.get("class", ""), "rows": []})
        elif tag == "tr" and self.tables:
            self.tables[-1]["rows"].append((attributes.get("class", ""), []))
        elif tag in ("td", "th"):
            self._cell = ""
        elif tag == "svg" and self._figure:
            self.figures[self._figure[0]]["svgs"] += 1
        if "data-figure" in attributes:
            self._figure = (attributes["data-figure"], self._depth)
            self.figures.setdefault(self._figure[0], {"cells": [], "svgs": 0, "tables": len(self.tables)})
        if tag in self.VOID:
            return
        if "id" in attributes:
            self._open_ids.append((attributes["id"], self._depth))
            self.by_id[attributes["id"]] = ""
        self._depth += 1

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in self.VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in self.VOID:
            return
        self._depth -= 1
        if tag in ("td", "th") and self._cell is not None:
            self.tables[-1]["rows"][-1][1].append(self._cell.strip())
            self._cell = None
        while self._open_ids and self._open_ids[-1][1] >= self._depth:
            self._open_ids.pop()
        if self._figure and self._figure[1] >= self._depth:
            self._figure = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        for element, _ in self._open_ids:
            self.by_id[element] += data

    def table(self, css_class, after=0):
        return next(t for t in self.tables[after:] if t["class"] == css_class)

    def rows(self, css_class, after=0):
        """The table's rows below its header: (row class, {column: text})."""
        rows = self.table(css_class, after)["rows"]
        header = rows[0][1]
        return [(kind, dict(zip(header, cells))) for kind, cells in rows[1:]]


def store_runs(tmp, location, env):
    good = test_store.generate(tmp / "good.wav", 0.5, 1000)
    bad = test_store.generate(tmp / "bad.wav", 0.5, 1003, "--harmonic", "2:-30")
    plan = tmp / "speaker.toml"
    plan.write_text(PLAN)
    for unit, station, passes in RUNS:
        done = run("analyze", "--store", location, "--plan", plan, "--unit", unit, "--station", station, "--jsonl",
                   good if passes else bad, env=env)
        assert done.status == (0 if passes else 1), done.err
    # One run without a plan: counted in the yields, charted nowhere.
    done = run("analyze", "--store", location, "--unit", "SN-7", "--station", "line 3", good, env=env)
    assert done.status == 0, done.err


def write_report(tmp, location, env, *filters, name="report.html"):
    out = tmp / name
    done = run("report", "--store", location, *filters, "-o", out, env=env)
    assert done.status == 0, done.err
    assert done.err == "", done.err
    return out


def yield_text(passed, runs):
    return f"{100 * passed / runs:.1f}%"


class ReportChecks:
    """The checks on a store holding store_runs()'s runs; `location` and
    `env` set by the test class."""

    def report(self, *filters):
        path = write_report(self.tmp, self.location, self.env, *filters)
        return path.read_text(encoding="utf-8"), Page(path.read_text(encoding="utf-8"))

    def stored_runs(self):
        return test_store.runs_json(self.location, env=self.env)

    def test_yields_by_plan_station_and_day(self):
        text, page = self.report()
        runs = self.stored_runs()
        passed = [r for r in runs if r["verdict"] == "pass"]
        self.assertEqual(page.by_id["total-runs"], str(len(runs)))
        self.assertEqual(page.by_id["total-yield"], yield_text(len(passed), len(runs)))
        stations = {row["station"]: row for _, row in page.rows("yield", 1)}
        for station in {r["station"] for r in runs}:
            mine = [r for r in runs if r["station"] == station]
            good = [r for r in mine if r["verdict"] == "pass"]
            self.assertEqual((stations[station]["runs"], stations[station]["passed"], stations[station]["yield"]),
                             (str(len(mine)), str(len(good)), yield_text(len(good), len(mine))), station)
        plans = {row["plan"]: row for _, row in page.rows("yield", 0)}
        self.assertEqual(plans[str(self.tmp / "speaker.toml")]["runs"], str(len(RUNS)))
        self.assertEqual(plans["-"]["runs"], "1")  # the run without a plan
        days = page.rows("yield", 2)
        self.assertEqual(sum(int(row["runs"]) for _, row in days), len(runs))

    def test_failing_units_come_first_with_their_reasons(self):
        _, page = self.report()
        rows = page.rows("units")
        failing = {unit for unit, _, passes in RUNS if not passes} - {"SN-6"}  # SN-6 passed at last
        self.assertEqual([kind for kind, _ in rows], ["failing"] * len(failing) + ["failed-before"])
        self.assertEqual({row["unit"] for _, row in rows[:len(failing)]}, failing)
        for _, row in rows[:len(failing)]:
            self.assertEqual(row["latest verdict"], "fail")
            self.assertEqual(row["reasons"], "frequency_tolerance thd")
        self.assertEqual((rows[-1][1]["unit"], rows[-1][1]["runs"], rows[-1][1]["failed"]), ("SN-6", "2", "1"))
        passed = page.rows("passed-units")
        self.assertEqual({row["unit"] for _, row in passed},
                         {unit for unit, _, _ in RUNS} - failing - {"SN-6"} | {"SN-7"})
        self.assertEqual({(kind, row["latest verdict"], row["failed"]) for kind, row in passed}, {("passing", "pass", "0")})

    def test_the_hostile_serial_stays_text(self):
        text, page = self.report()
        self.assertNotIn(HOSTILE, text)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", text)
        self.assertNotIn("script", [tag for tag, _ in page.tags])
        self.assertIn(HOSTILE, [row["unit"] for _, row in page.rows("units")])

    def test_nothing_is_fetched_from_outside(self):
        text, page = self.report()
        self.assertIsNone(re.search(r"(?i)\b(https?|ftp):", text))
        self.assertNotIn("//", "".join(v or "" for _, a in page.tags for k, v in a.items() if k in ("src", "href")))
        for tag, attributes in page.tags:
            self.assertNotIn(tag, ("link", "img", "iframe", "object", "embed", "script"))
            self.assertFalse(set(attributes) & {"src", "href", "xlink:href"}, (tag, attributes))
        self.assertIn("@media print", text)

    def test_each_figure_with_limits_has_its_charts_and_capability(self):
        _, page = self.report()
        self.assertEqual(sorted(page.figures), sorted(CHARTED))
        runs = [r for r in self.stored_runs() if r["plan"] == str(self.tmp / "speaker.toml")]
        means = self.run_means(runs)
        for key in CHARTED:
            figure = page.figures[key]
            self.assertEqual(figure["svgs"], 2, key)  # the histogram and the control chart
            row = page.rows("capability", figure["tables"])[0][1]
            values = means[key]
            self.assertEqual(row["runs"], str(len(values)), key)
            mean = sum(values) / len(values)
            ranges = [abs(b - a) for a, b in zip(values, values[1:])]
            mr = sum(ranges) / len(ranges)
            sigma = (sum((v - mean) ** 2 for v in values) / (len(values) - 1)) ** 0.5
            self.assertAlmostEqual(float(row["mean"]), mean, delta=abs(mean) * 1e-3, msg=key)
            self.assertAlmostEqual(float(row["UCL"]), mean + 2.66 * mr, delta=abs(mean) * 1e-3 + 1e-9, msg=key)
            self.assertAlmostEqual(float(row["MR UCL"]), 3.267 * mr, delta=mr * 1e-3 + 1e-12, msg=key)
            lower, upper = {"frequency_hz": (998, 1002), "level_dbfs": (-20, -3), "thd_db": (None, -40),
                            "snr_db": (50, None)}[key]
            distances = [d for d in (upper - mean if upper is not None else None,
                                     mean - lower if lower is not None else None) if d is not None]
            if mr > 0:
                cpk = min(distances) / (3 * mr / 1.128)
                self.assertAlmostEqual(float(row["Cpk"]), cpk, delta=abs(cpk) * 1e-3, msg=key)
            if sigma > 0:
                ppk = min(distances) / (3 * sigma)
                self.assertAlmostEqual(float(row["Ppk"]), ppk, delta=abs(ppk) * 1e-3, msg=key)

    def test_filters_choose_the_runs(self):
        _, page = self.report("--station", "line 1")
        line1 = [r for r in self.stored_runs() if r["station"] == "line 1"]
        self.assertEqual(page.by_id["total-runs"], str(len(line1)))
        listed = page.rows("units") + page.rows("passed-units")
        self.assertEqual({row["unit"] for _, row in listed}, {r["unit"] for r in line1})
        _, failed = self.report("--failed")
        self.assertEqual(failed.by_id["total-runs"], str(len(RUNS) - sum(p for _, _, p in RUNS)))
        self.assertEqual(failed.by_id["total-yield"], "0.0%")
        _, none = self.report("--since", "2999-01-01")
        self.assertEqual(none.by_id["total-runs"], "0")
        self.assertEqual(none.figures, {})

    def test_glitch_counts_are_charted_for_the_runs_that_looked(self):
        text, _ = self.report()
        self.assertIn("No run here looked for glitches", text)
        for _ in range(2):
            done = run("analyze", "--store", self.location, "--glitches", "--unit", "SN-G", self.tmp / "good.wav",
                       env=self.env)
            self.assertEqual(done.status, 0, done.err)
        text, page = self.report()
        self.assertNotIn("No run here looked for glitches", text)
        self.assertRegex(page.by_id["glitches"], r"^Glitches a run.*2 values over time")
        self.assertIn("No run here measured a latency", page.by_id["latency"])

    def run_means(self, runs):
        """Each charted figure's per-run mean over the run's frames, in time order, from the runs' JSON Lines."""
        means = {key: [] for key in CHARTED}
        for run in sorted(runs, key=lambda r: (r["recorded_at"], r["run_id"])):
            frames = self.frames_of(run["run_id"])
            for key in CHARTED:
                values = [f[key] for f in frames if isinstance(f.get(key), (int, float))]
                if values:
                    means[key].append(sum(values) / len(values))
        return means


class SqliteReportTests(ReportChecks, test_store.TempDirTest):
    def setUp(self):
        super().setUp()
        self.location = self.tmp / "runs.sqlite"
        store_runs(self.tmp, self.location, self.env)

    def frames_of(self, run_id):
        db = sqlite3.connect(self.location)
        try:
            return [json.loads(r) for (r,) in db.execute("SELECT record FROM frames WHERE run_id = ?", (run_id,))]
        finally:
            db.close()

    def test_the_report_replaces_its_file_whole_and_never_the_store(self):
        out = write_report(self.tmp, self.location, self.env)
        self.assertTrue(out.read_text().startswith("<!DOCTYPE html>"))
        self.assertEqual([p.name for p in self.tmp.iterdir() if p.name.startswith(".report")], [])
        same = run("report", "--store", self.location, "-o", self.location, env=self.env)
        self.assertEqual(same.status, 2, same.err)
        self.assertEqual(len(self.stored_runs()), len(RUNS) + 1)

    def test_a_json_plan_is_read_as_json(self):
        plan = self.tmp / "thd.json"
        plan.write_text('{"limits": {"max_thd_db": -40}}')
        for _ in range(2):
            done = run("analyze", "--store", self.location, "--plan", plan, "--unit", "SN-J",
                       self.tmp / "good.wav", env=self.env)
            self.assertEqual(done.status, 0, done.err)
        text, page = self.report()
        charted = re.findall(r'data-figure="([a-z_]+)"><h3>[^<]*plan ([^<]*)</h3>', text)
        self.assertIn(("thd_db", str(plan)), charted)
        self.assertEqual([key for key, name in charted if name == str(plan)], ["thd_db"])  # its one limit

    def test_a_missing_store_or_a_bad_time_is_refused(self):
        out = self.tmp / "none.html"
        missing = run("report", "--store", self.tmp / "missing.sqlite", "-o", out, env=self.env)
        self.assertEqual(missing.status, 2, missing.err)
        self.assertIn("report: store", missing.err)
        self.assertFalse(out.exists())
        self.assertFalse((self.tmp / "missing.sqlite").exists())
        bad = run("report", "--store", self.location, "--since", "yesterday", "-o", out, env=self.env)
        self.assertEqual(bad.status, 2)
        self.assertIn("report: --since 'yesterday'", bad.err)
        self.assertFalse(out.exists())


class PostgresReportTests(ReportChecks, test_store.PostgresServerTest, test_store.TempDirTest):
    def setUp(self):
        super().setUp()
        self.location = self.server.url
        store_runs(self.tmp, self.location, self.env)

    def frames_of(self, run_id):
        return [json.loads(line) for line in
                self.server.query(f"SELECT record FROM frames WHERE run_id = '{run_id}'").splitlines()]


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


class BrowserTests(test_store.TempDirTest):
    """The report in Debian's chromium, headless."""

    def chromium(self, *args):
        browser = shutil.which("chromium")
        if browser is None:
            self.skipTest("chromium is not installed (Debian chromium; scripts/setup.sh installs it)")
        profile = self.tmp / "profile"
        done = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                               f"--user-data-dir={profile}", *args], capture_output=True, timeout=120,
                              env={**os.environ, "HOME": str(self.tmp)})
        if done.returncode != 0 and b"cannot open display" in done.stderr.lower():
            self.skipTest(f"chromium cannot run here: {done.stderr.decode(errors='replace')[:200]}")
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace")[-2000:])
        return done.stdout.decode("utf-8")

    def test_the_browser_shows_the_figures_and_the_serial_as_text(self):
        location = self.tmp / "runs.sqlite"
        store_runs(self.tmp, location, self.env)
        report = write_report(self.tmp, location, self.env)
        shot = self.tmp / "report.png"
        self.chromium(f"--screenshot={shot}", "--window-size=1280,2000", report.as_uri())
        self.assertEqual(png_size(shot), (1280, 2000))
        self.assertGreater(shot.stat().st_size, 20000)  # drawn, not a blank page

        dom = self.chromium("--dump-dom", report.as_uri())
        page = Page(dom)
        self.assertEqual(sorted(page.figures), sorted(CHARTED))
        for key in CHARTED:
            self.assertEqual(page.figures[key]["svgs"], 2, key)
        self.assertIn(HOSTILE, [row["unit"] for _, row in page.rows("units")])
        self.assertNotIn("script", [tag for tag, _ in page.tags])
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", dom)
        self.assertEqual(page.by_id["total-runs"], str(len(RUNS) + 1))


if __name__ == "__main__":
    run_tests(parse_arguments(__doc__, "tool"))
