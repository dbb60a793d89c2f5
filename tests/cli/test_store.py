#!/usr/bin/env python3
"""End-to-end tests of the store: `analyze --store`, `runs` and `store sync`.

Runs are stored into SQLite files in temporary directories and into a
PostgreSQL server the PostgreSQL tests start for themselves (initdb into a
temporary directory as an unprivileged user, its Unix socket in a private
directory, stopped at the end), and read back with `toneprobe runs` and
with sqlite3 / SQL directly.

    python3 test_store.py --tool build/.../toneprobe [unittest arguments, e.g. SqliteStoreTests]
"""
import glob
import hashlib
import json
import math
import os
import pathlib
import pwd
import shutil
import sqlite3
import struct
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from cli_support import GIVEN, as_user, run, parse_arguments, run_tests

HOSTILE_SERIALS = ["'); DROP TABLE runs;--", "<script>alert(1)</script>", '" OR 1=1 --']
UNPRIVILEGED = "nobody"  # who runs the PostgreSQL server, and the read-only test, when the tests run as root


def clean_env(tmp, **extra):
    """The environment of a run: its default spool inside `tmp`, never the
    user's own."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
    env["XDG_STATE_HOME"] = str(tmp / "state")
    env.update(extra)
    return env


def generate(path, seconds=0.2, freq=1000, *extra):
    done = run("generate", "--freq", freq, "--seconds", seconds, *extra, path)
    assert done.status == 0, done.err
    return path


def runs_json(location, *filters, env=None):
    done = run("runs", "--store", location, "--json", *filters, env=env)
    assert done.status == 0, done.err
    return json.loads(done.out)["runs"]


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-store-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = clean_env(self.tmp)

    def small_disk(self, size):
        """A tmpfs of `size` (mount's words: "512k", "4m") at tmp/disk,
        unmounted at the end; the test is skipped where it cannot be had."""
        disk = self.tmp / "disk"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "toneprobe-full", str(disk)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("a full disk needs a small tmpfs, and mounting one needs root: "
                          + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", str(disk)], capture_output=True)
        return disk

    def fill(self, disk):
        """Writes disk/filler until the disk refuses more; returns its path."""
        filler = disk / "filler"
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            with self.assertRaises(OSError):
                while True:
                    os.write(fd, b"\0" * 4096)
        finally:
            os.close(fd)
        return filler


# --- SQLite -------------------------------------------------------------------

class SqliteStoreTests(TempDirTest):
    def test_analyze_stores_the_run_and_runs_lists_it(self):
        wav = generate(self.tmp / "take.wav")
        plan = self.tmp / "speaker.toml"
        plan.write_text('device = "speaker"\n[limits]\nmax_thd_db = -40\n')
        store = self.tmp / "runs.sqlite"
        jsonl = run("analyze", "--store", store, "--plan", plan, "--unit", "SN-1", "--station", "line 1",
                    "--fixture", "F7", "--operator", "kim", "--jsonl", wav, env=self.env)
        self.assertEqual(jsonl.status, 0, jsonl.err)
        self.assertEqual(jsonl.err, "")
        failing = run("analyze", "--store", store, "--unit", "SN-2", "--max-thd-db", "-200", wav, env=self.env)
        self.assertEqual(failing.status, 1, failing.err)
        self.assertIn("take.wav: FAIL", failing.out)

        runs = runs_json(store, env=self.env)
        self.assertEqual([r["unit"] for r in runs], ["SN-2", "SN-1"])  # newest first
        first = runs[1]
        self.assertEqual((first["station"], first["fixture"], first["operator"]), ("line 1", "F7", "kim"))
        self.assertEqual(first["plan"], str(plan))
        self.assertEqual(first["plan_sha256"], hashlib.sha256(plan.read_bytes()).hexdigest())
        self.assertEqual(first["input_sha256"], hashlib.sha256(wav.read_bytes()).hexdigest())
        self.assertEqual((first["verdict"], first["reasons"]), ("pass", []))
        self.assertEqual((runs[0]["verdict"], runs[0]["reasons"]), ("fail", ["thd"]))

        # The frames are kept as the tool writes them: the JSON Lines
        # records' figures, digit for digit.
        printed = [json.loads(line) for line in jsonl.out.splitlines()]
        printed_frames = [{k: v for k, v in r.items() if k not in ("type", "schema_version")}
                          for r in printed if r["type"] == "frame"]
        db = sqlite3.connect(store)
        stored = [json.loads(text) for (text,) in db.execute(
            "SELECT record FROM frames WHERE run_id = ? ORDER BY frame_index", (first["run_id"],))]
        self.assertEqual(stored, printed_frames)
        self.assertEqual(first["frames"], len(printed_frames))
        plan_text, = db.execute("SELECT plan_text FROM runs WHERE run_id = ?", (first["run_id"],)).fetchone()
        self.assertEqual(plan_text, plan.read_text())
        db.close()

        self.assertEqual([r["unit"] for r in runs_json(store, "--failed", env=self.env)], ["SN-2"])
        self.assertEqual([r["unit"] for r in runs_json(store, "--unit", "SN-1", env=self.env)], ["SN-1"])
        self.assertEqual(len(runs_json(store, "--plan", str(plan), env=self.env)), 1)
        self.assertEqual(len(runs_json(store, "--plan", first["plan_sha256"], env=self.env)), 1)
        self.assertEqual(runs_json(store, "--since", "2999-01-01", env=self.env), [])
        self.assertEqual(len(runs_json(store, "--since", first["recorded_at"][:10], env=self.env)), 2)
        text = run("runs", "--store", store, env=self.env)
        self.assertEqual(text.status, 0, text.err)
        self.assertIn("unit SN-1  station line 1", text.out)
        self.assertTrue(text.out.endswith("2 runs\n"))
        csv_lines = run("runs", "--store", store, "--csv", env=self.env).out.splitlines()
        self.assertEqual(len(csv_lines), 3)
        self.assertTrue(csv_lines[0].startswith("run_id,recorded_at,unit,station,"))

    def test_hostile_serials_are_kept_as_text(self):
        store = self.tmp / "runs.sqlite"
        for serial in HOSTILE_SERIALS:
            done = run("analyze", "--store", store, "--unit", serial, "--station", serial, "--frames", "1",
                       env=self.env)
            self.assertEqual(done.status, 0, done.err)
        for serial in HOSTILE_SERIALS:
            found = runs_json(store, "--unit", serial, env=self.env)
            self.assertEqual([(r["unit"], r["station"]) for r in found], [(serial, serial)])
        self.assertEqual(len(runs_json(store, env=self.env)), len(HOSTILE_SERIALS))

    def test_a_plans_store_key_is_used_unless_store_is_given(self):
        plan = self.tmp / "plan.toml"
        planned = self.tmp / "planned.sqlite"
        plan.write_text(f'store = "{planned}"\n')
        self.assertEqual(run("analyze", "--plan", plan, "--frames", "1", env=self.env).status, 0)
        given = self.tmp / "given.sqlite"
        self.assertEqual(run("analyze", "--plan", plan, "--store", given, "--frames", "1",
                             env=self.env).status, 0)
        self.assertEqual(len(runs_json(planned, env=self.env)), 1)
        self.assertEqual(len(runs_json(given, env=self.env)), 1)

    def test_usage_errors_are_refused_before_the_analysis(self):
        cases = [
            (["analyze", "--unit", "SN-1"], "go with a store"),
            (["analyze", "--store", "postgresql://u:secret@localhost/db"], "holds a password"),
            (["analyze", "--store", "postgresql:///db?password=secret"], "holds a password"),
            (["runs", "--store", self.tmp / "missing.sqlite"], "unable to open database file"),
            (["runs"], "runs: --store is required"),
            (["store", "sync"], "store sync: --store is required (see toneprobe store sync --help)"),
            (["runs", "--store", self.tmp / "x.sqlite", "--since", "yesterday"], "is not a UTC time"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = run(*args, env=self.env)
                self.assertEqual(done.status, 2, done.out)
                self.assertIn(message, done.err)
                self.assertEqual(done.err.count("\n"), 1, done.err)
                self.assertNotIn("secret", done.err)
                self.assertNotIn("frame", done.out)

    def test_a_newer_store_is_refused_and_the_run_spooled(self):
        store = self.tmp / "runs.sqlite"
        self.assertEqual(run("analyze", "--store", store, "--frames", "1", env=self.env).status, 0)
        db = sqlite3.connect(store)
        db.execute("UPDATE schema_version SET version = 99")
        db.commit()
        db.close()
        done = run("analyze", "--store", store, "--frames", "1", env=self.env)
        self.assertEqual(done.status, 0, done.err)
        self.assertIn("schema version 99 is not one this toneprobe knows", done.err)
        self.assertIn("waits in the spool", done.err)
        listed = run("runs", "--store", store, env=self.env)
        self.assertEqual(listed.status, 2)
        self.assertIn("schema version 99", listed.err)


class SpoolTests(TempDirTest):
    def test_a_read_only_store_costs_nothing_but_the_record(self):
        store = self.tmp / "runs.sqlite"
        spool = self.tmp / "spool"
        self.assertEqual(run("analyze", "--store", store, "--frames", "1", "--unit", "SN-0",
                             env=self.env).status, 0)
        os.chmod(store, 0o444)
        user = None
        if os.geteuid() == 0:
            # Root writes into any file: run the tool as a user who cannot.
            user = UNPRIVILEGED
            entry = pwd.getpwnam(user)
            os.chmod(self.tmp, 0o755)
            os.chown(store, 0, 0)
            spool.mkdir(mode=0o700)
            os.chown(spool, entry.pw_uid, entry.pw_gid)
        wav = generate(self.tmp / "take.wav")
        os.chmod(wav, 0o644)
        for expected, extra in ((0, []), (1, ["--max-thd-db", "-200"])):
            done = run("analyze", "--store", store, "--spool", spool, "--unit", f"SN-{expected + 1}", *extra, wav,
                       env=self.env, user=user)
            self.assertEqual(done.status, expected, done.err)
            self.assertIn(f"take.wav: {'pass' if expected == 0 else 'FAIL'}", done.out)
            self.assertRegex(done.err, r"^toneprobe: analyze: .*take.wav: the run was not stored \(store .*"
                                       r"readonly database\); it waits in the spool .*spool for "
                                       r"`toneprobe store sync`\n$")
        self.assertTrue((spool / "runs.sqlite").exists())
        self.assertEqual([r["unit"] for r in runs_json(store, env=self.env)], ["SN-0"])

        os.chmod(store, 0o644)
        first = run("store", "sync", "--store", store, "--spool", spool, env=self.env)
        self.assertEqual(first.status, 0, first.err)
        self.assertIn("2 runs delivered", first.out)
        second = run("store", "sync", "--store", store, "--spool", spool, env=self.env)
        self.assertEqual(second.status, 0, second.err)
        self.assertIn("0 runs delivered", second.out)
        runs = runs_json(store, env=self.env)
        self.assertEqual(sorted(r["unit"] for r in runs), ["SN-0", "SN-1", "SN-2"])
        self.assertEqual({r["unit"]: r["verdict"] for r in runs}["SN-2"], "fail")

    def test_a_full_disk_costs_nothing_but_the_record(self):
        disk = self.small_disk("512k")
        store = disk / "runs.sqlite"
        spool = self.tmp / "spool"
        self.assertEqual(run("analyze", "--store", store, "--frames", "1", "--unit", "SN-0",
                             env=self.env).status, 0)
        filler = self.fill(disk)
        wav = generate(self.tmp / "take.wav", 1.0)
        done = run("analyze", "--store", store, "--spool", spool, "--unit", "SN-1", "--max-thd-db", "-200", wav,
                   env=self.env)
        self.assertEqual(done.status, 1, done.err)
        self.assertIn("take.wav: FAIL", done.out)
        self.assertRegex(done.err, r"^toneprobe: analyze: .*take.wav: the run was not stored \(store .*: No space "
                                   r"left on device\); it waits in the spool")
        self.assertEqual(done.err.count("\n"), 1, done.err)
        filler.unlink()
        self.assertIn("1 run delivered", run("store", "sync", "--store", store, "--spool", spool, env=self.env).out)
        self.assertIn("0 runs delivered", run("store", "sync", "--store", store, "--spool", spool, env=self.env).out)
        runs = runs_json(store, env=self.env)
        self.assertEqual([(r["unit"], r["verdict"]) for r in runs], [("SN-1", "fail"), ("SN-0", "pass")])
        self.assertEqual(runs[0]["frames"], 11)

    def test_sync_without_a_spool_delivers_nothing(self):
        done = run("store", "sync", "--store", self.tmp / "runs.sqlite", env=self.env)
        self.assertEqual(done.status, 0, done.err)
        self.assertIn("0 runs delivered", done.out)


class LongInputTests(TempDirTest):
    """A run of any length is stored whole while the tool holds only a
    bounded part of its frames in memory."""

    def analyse_stream(self, minutes, *args):
        """`analyze --jsonl` of `minutes` of a 1 kHz tone fed through standard
        input as raw PCM; its exit status, stderr, printed frame records and
        peak resident memory in bytes (VmHWM, read until the process ends:
        getrusage's would count its parent's, this test's, as well)."""
        second = b"".join(struct.pack("<h", round(10000 * math.sin(2 * math.pi * i / 48))) for i in range(48000))
        printed = self.tmp / "printed.jsonl"
        with open(printed, "wb") as out, tempfile.TemporaryFile() as err, subprocess.Popen(
                [GIVEN.tool, "analyze", "-", "--raw", "--rate", "48000", "--channels", "1", "--jsonl", *map(str, args)],
                stdin=subprocess.PIPE, stdout=out, stderr=err, env=self.env) as tool:
            for _ in range(round(minutes * 60)):
                tool.stdin.write(second)
            tool.stdin.close()
            peak = 0
            while (status := pathlib.Path(f"/proc/{tool.pid}/status").read_text()).find("VmHWM:") >= 0:
                peak = max(peak, int(status.split("VmHWM:")[1].split()[0]) * 1024)
                time.sleep(0.005)
            tool.wait()
            err.seek(0)
            message = err.read().decode()
        frames = [line for line in printed.read_text().splitlines() if '"type":"frame"' in line]
        records = [{k: v for k, v in json.loads(line).items() if k not in ("type", "schema_version")} for line in frames]
        return tool.returncode, message, records, peak

    def assert_same_list(self, got, want):
        """got == want, naming the first item that differs (unittest's own
        diff of thousands of items takes minutes)."""
        first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), None)
        self.assertIsNone(first, None if first is None else f"item {first}: {got[first]!r} != {want[first]!r}")
        self.assertEqual(len(got), len(want))

    def stored_records(self, store):
        db = sqlite3.connect(store)
        self.addCleanup(db.close)
        (run_id, count), = db.execute("SELECT run_id, frame_count FROM runs ORDER BY recorded_at DESC LIMIT 1")
        rows = db.execute("SELECT channel, frame_index, start_s, passed, reasons, record FROM frames "
                          "WHERE run_id = ? ORDER BY frame_index", (run_id,)).fetchall()
        records = [json.loads(row[5]) for row in rows]
        self.assertEqual(count, len(records))
        # The columns a query filters on say what the record says.
        self.assert_same_list([row[:5] for row in rows],
                              [(r["channel"], r["frame"], r["start_s"], int(r["verdict"] == "pass"),
                                " ".join(r["reasons"])) for r in records])
        return records

    @unittest.skipIf(os.environ.get("TONEPROBE_SANITIZER_BUILD"),
                     "a sanitizer's allocator holds on to freed memory: the peak says nothing of the tool's")
    def test_the_memory_a_run_takes_stays_flat_however_long_its_input(self):
        peaks = {}
        for minutes in (2, 20):
            store = self.tmp / f"{minutes}.sqlite"
            status, err, printed, peaks[minutes] = self.analyse_stream(minutes, "--store", store)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(len(printed), round(minutes * 60 * 48000 / 4096 - 0.5))
            self.assert_same_list(self.stored_records(store), printed)
        # Held in memory, the 18 minutes more would take some 10 MB.
        self.assertLess(peaks[20] - peaks[2], 3 << 20, peaks)

    def test_a_long_run_a_full_store_refuses_is_spooled_whole_and_delivered_once(self):
        disk = self.small_disk("4m")
        store = disk / "runs.sqlite"
        spool = self.tmp / "spool"
        self.assertEqual(run("analyze", "--store", store, "--frames", "1", env=self.env).status, 0)
        filler = self.fill(disk)
        status, err, printed, _ = self.analyse_stream(3, "--store", store, "--spool", spool, "--unit", "SN-1",
                                                      "--max-thd-db", "-200")
        self.assertEqual(status, 1, err)
        self.assertEqual({(r["verdict"], tuple(r["reasons"])) for r in printed}, {("fail", ("thd",))})
        self.assertRegex(err, r"^toneprobe: analyze: .*: the run was not stored \(store .*: No space left on "
                              r"device\); it waits in the spool")
        self.assert_same_list(self.stored_records(spool / "runs.sqlite"), printed)
        filler.unlink()
        self.assertIn("1 run delivered", run("store", "sync", "--store", store, "--spool", spool, env=self.env).out)
        self.assertIn("0 runs delivered", run("store", "sync", "--store", store, "--spool", spool, env=self.env).out)
        self.assertEqual([r["unit"] for r in runs_json(store, env=self.env)], ["SN-1", None])
        self.assert_same_list(self.stored_records(store), printed)


def concurrent_analyses(location, tmp, env, processes=16, runs_each=100):
    """`processes` tools at once, each storing `runs_each` runs (one input
    each, of one frame); their units say which process made them."""
    wav = generate(tmp / "short.wav", 0.1)

    def one(n):
        return run("analyze", "--store", location, "--spool", tmp / f"spool{n}", "--unit", f"P{n}",
                   "--frames", "1", "--csv", *([wav] * runs_each), env=env)

    with ThreadPoolExecutor(processes) as pool:
        return list(pool.map(one, range(processes)))


class SqliteConcurrencyTests(TempDirTest):
    def test_sixteen_processes_store_every_run_once_and_whole(self):
        store = self.tmp / "runs.sqlite"
        for done in concurrent_analyses(store, self.tmp, self.env):
            self.assertEqual(done.status, 0, done.err)
            self.assertEqual(done.err, "")
        db = sqlite3.connect(store)
        self.assertEqual(db.execute("SELECT count(*), count(DISTINCT run_id) FROM runs").fetchone(), (1600, 1600))
        self.assertEqual(db.execute("SELECT unit, count(*) FROM runs GROUP BY unit HAVING count(*) != 100")
                         .fetchall(), [])
        broken = db.execute("SELECT r.run_id FROM runs r LEFT JOIN frames f ON f.run_id = r.run_id "
                            "GROUP BY r.run_id HAVING count(f.run_id) != r.frame_count OR r.frame_count != 1")
        self.assertEqual(broken.fetchall(), [])
        db.close()


# --- PostgreSQL ---------------------------------------------------------------

def postgres_bin():
    """The directory of initdb and pg_ctl, or None."""
    found = shutil.which("initdb")
    if found:
        return pathlib.Path(found).resolve().parent
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return pathlib.Path(candidates[-1]).parent if candidates else None


class PostgresServer:
    """A PostgreSQL server of the tests' own: a cluster made by initdb in a
    temporary directory, run by an unprivileged user, reachable only by its
    Unix socket in that directory, with password (SCRAM) logins."""

    ROLE = "station"
    PASSWORD = "s3cret-for-tests"

    def __init__(self, bindir):
        self.bindir = bindir
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-pg-"))
        self.data = self.root / "data"
        self.socket = self.root / "socket"
        self.socket.mkdir()
        self.user = UNPRIVILEGED if os.geteuid() == 0 else None
        if self.user is not None:
            entry = pwd.getpwnam(self.user)
            for path in (self.root, self.socket):
                os.chown(path, entry.pw_uid, entry.pw_gid)
        os.chmod(self.root, 0o700)
        password_file = self.root / "password"
        password_file.write_text(self.PASSWORD + "\n")
        if self.user is not None:
            os.chown(password_file, pwd.getpwnam(self.user).pw_uid, -1)
        self._as_server([self.bindir / "initdb", "-D", self.data, "-U", self.ROLE, "--pwfile", password_file,
                         "--auth-local=scram-sha-256", "--auth-host=reject", "-E", "UTF8", "--no-sync"])
        password_file.unlink()
        self.start()

    def _as_server(self, command):
        command = [str(c) for c in command]
        if self.user is not None:
            command = as_user(self.user, command)
        done = subprocess.run(command, capture_output=True, timeout=120, cwd="/")
        if done.returncode != 0:
            raise RuntimeError(f"{command[-1]}: {done.stderr.decode(errors='replace')}")

    def start(self):
        self._as_server([self.bindir / "pg_ctl", "-D", self.data, "-w", "-l", self.root / "log", "-o",
                         f"-k {self.socket} -c listen_addresses='' -c fsync=off", "start"])

    def stop(self):
        self._as_server([self.bindir / "pg_ctl", "-D", self.data, "-w", "-m", "fast", "stop"])

    def close(self):
        try:
            if (self.data / "postmaster.pid").exists():
                self.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)

    @property
    def url(self):
        return f"postgresql:///postgres?host={self.socket}&user={self.ROLE}"

    def env(self, tmp, password=PASSWORD):
        return clean_env(tmp, PGPASSWORD=password)

    def query(self, sql):
        """Runs `sql` with psql, the server's own client."""
        done = subprocess.run([str(self.bindir / "psql"), "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", self.url,
                               "-c", sql], capture_output=True, env={**os.environ, "PGPASSWORD": self.PASSWORD},
                              timeout=60)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode(errors="replace"))
        return done.stdout.decode().strip()


class PostgresServerTest(unittest.TestCase):
    """A PostgreSQL server of the class's own, started before its first test
    and stopped after its last, and an empty store before each test; put
    before the class that makes self.tmp among the bases."""

    server = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        bindir = postgres_bin()
        if bindir is None:
            raise unittest.SkipTest("PostgreSQL's server binaries (Debian postgresql: initdb, pg_ctl) are not "
                                    "installed")
        cls.server = PostgresServer(bindir)

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.env = self.server.env(self.tmp)
        self.server.query("DROP TABLE IF EXISTS run_notes, response_points, frames, runs, schema_version")


class PostgresTests(PostgresServerTest, TempDirTest):

    def test_analyze_stores_the_run_and_runs_lists_it(self):
        wav = generate(self.tmp / "take.wav")
        for serial in ["SN-1", *HOSTILE_SERIALS]:
            done = run("analyze", "--store", self.server.url, "--unit", serial, "--station", "line 2", wav,
                       env=self.env)
            self.assertEqual(done.status, 0, done.err)
            self.assertEqual(done.err, "")
        for serial in ["SN-1", *HOSTILE_SERIALS]:
            found = runs_json(self.server.url, "--unit", serial, env=self.env)
            self.assertEqual([(r["unit"], r["station"], r["verdict"]) for r in found], [(serial, "line 2", "pass")])
        self.assertEqual(self.server.query("SELECT version FROM schema_version"), "4")

    def test_sixteen_processes_store_every_run_once_and_whole(self):
        for done in concurrent_analyses(self.server.url, self.tmp, self.env):
            self.assertEqual(done.status, 0, done.err)
            self.assertEqual(done.err, "", done.err.splitlines()[:1])
        self.assertEqual(self.server.query("SELECT count(*), count(DISTINCT run_id) FROM runs"), "1600|1600")
        self.assertEqual(self.server.query("SELECT count(*) FROM (SELECT unit FROM runs GROUP BY unit "
                                           "HAVING count(*) != 100) AS uneven"), "0")
        self.assertEqual(self.server.query(
            "SELECT count(*) FROM (SELECT r.run_id FROM runs r LEFT JOIN frames f ON f.run_id = r.run_id "
            "GROUP BY r.run_id, r.frame_count HAVING count(f.run_id) != r.frame_count OR r.frame_count != 1) "
            "AS broken"), "0")

    def test_a_wrong_password_spools_the_run_and_sync_delivers_it_once(self):
        spool = self.tmp / "spool"
        wrong = self.server.env(self.tmp, password="not-the-password")
        done = run("analyze", "--store", self.server.url, "--spool", spool, "--unit", "SN-W", "--max-thd-db",
                   "-200", generate(self.tmp / "take.wav"), env=wrong)
        self.assertEqual(done.status, 1, done.err)
        self.assertIn("take.wav: FAIL", done.out)
        self.assertIn("password authentication failed", done.err)
        self.assertIn("waits in the spool", done.err)
        self.assertNotIn("not-the-password", done.err + done.out)
        self.assertEqual(done.err.count("\n"), 1, done.err)
        self.assert_sync_delivers_once(spool, "SN-W")

    def test_the_server_stopped_mid_run_spools_the_run(self):
        spool = self.tmp / "spool"
        wav = generate(self.tmp / "long.wav", 1.0).read_bytes()
        tool = subprocess.Popen([TOOL, "analyze", "--store", self.server.url, "--spool", str(spool), "--unit",
                                 "SN-S", "--jsonl", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env)
        try:
            tool.stdin.write(wav[:len(wav) // 2])
            tool.stdin.flush()
            # The input has started (the store was opened before it): stop
            # the server while the frames are still coming.
            self.assertIn(b'"file_start"', tool.stdout.readline())
            self.server.stop()
            tool.stdin.write(wav[len(wav) // 2:])
            out, err = (text.decode() for text in tool.communicate(timeout=60))
            self.assertEqual(tool.returncode, 0, err)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.communicate()
            if not (self.server.data / "postmaster.pid").exists():
                self.server.start()
        self.assertIn('"type":"summary"', out.replace(" ", ""))
        self.assertIn("standard input: the run was not stored", err)
        self.assertIn("waits in the spool", err)
        self.assert_sync_delivers_once(spool, "SN-S")

    def assert_sync_delivers_once(self, spool, unit):
        self.assertEqual(runs_json(self.server.url, "--unit", unit, env=self.env), [])
        first = run("store", "sync", "--store", self.server.url, "--spool", spool, env=self.env)
        self.assertEqual(first.status, 0, first.err)
        self.assertIn("1 run delivered", first.out)
        second = run("store", "sync", "--store", self.server.url, "--spool", spool, env=self.env)
        self.assertIn("0 runs delivered", second.out)
        found = runs_json(self.server.url, "--unit", unit, env=self.env)
        self.assertEqual(len(found), 1)
        frames = self.server.query(f"SELECT count(*) FROM frames WHERE run_id = '{found[0]['run_id']}'")
        self.assertEqual(int(frames), found[0]["frames"])
        self.assertGreater(found[0]["frames"], 0)


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    TOOL = arguments.tool
    run_tests(arguments)
