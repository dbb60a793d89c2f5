#!/usr/bin/env python3
"""End-to-end tests of `toneprobe store sync` when the store takes some of
the spooled runs and refuses others.

Runs are spooled by `analyze --store` into a store that cannot be opened,
then delivered into a SQLite file whose trigger refuses the runs of one
unit, as a store with a constraint of its own would.

    python3 test_store_sync.py --tool build/.../toneprobe [unittest arguments]
"""
import json
import os
import pathlib
import shutil
import sqlite3
import tempfile
import unittest

from cli_support import run, parse_arguments, run_tests


class StoreSyncTests(unittest.TestCase):
    def fresh(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="toneprobe-sync-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
        self.env["XDG_STATE_HOME"] = str(self.tmp / "state")
        self.spool = self.tmp / "spool"
        self.store = self.tmp / "runs.sqlite"

    def spool_runs(self, units):
        """One run of each unit, in turn, spooled because its store cannot be opened."""
        unreachable = self.tmp / "no-such-dir" / "runs.sqlite"
        for unit in units:
            wav = self.tmp / f"{unit}.wav"
            self.assertEqual(run("generate", "--freq", "1000", "--seconds", "0.2", wav).status, 0)
            done = run("analyze", "--store", unreachable, "--spool", self.spool, "--unit", unit, wav, env=self.env)
            self.assertEqual(done.status, 0, done.err)
            self.assertIn("waits in the spool", done.err)

    def sync(self):
        return run("store", "sync", "--store", self.store, "--spool", self.spool, env=self.env)

    def stored_units(self):
        done = run("runs", "--store", self.store, "--json", env=self.env)
        self.assertEqual(done.status, 0, done.err)
        return sorted(r["unit"] for r in json.loads(done.out)["runs"])

    def spooled_units(self):
        with sqlite3.connect(self.spool / "runs.sqlite") as db:
            return sorted(unit for (unit,) in db.execute("SELECT unit FROM runs"))

    def refuse(self, units):
        """The store, made when missing, refuses the runs of `units` from now
        on (none: takes every run)."""
        made = run("store", "sync", "--store", self.store, "--spool", self.tmp / "empty-spool", env=self.env)
        self.assertEqual(made.status, 0, made)
        with sqlite3.connect(self.store) as db:
            db.execute("DROP TRIGGER IF EXISTS refuse")
            if units:
                names = ", ".join(f"'{u}'" for u in units)
                db.execute(f"CREATE TRIGGER refuse BEFORE INSERT ON runs WHEN NEW.unit IN ({names}) "
                           "BEGIN SELECT RAISE(ABORT, 'this unit is refused'); END")

    def test_each_run_the_store_refuses_stays_and_the_others_are_delivered(self):
        cases = [
            # (units spooled, units the store refuses)
            (["SN-0", "SN-1", "SN-2"], ["SN-0"]),  # the first: the later ones are still delivered
            (["SN-0", "SN-1", "SN-2", "SN-3"], ["SN-1", "SN-3"]),  # several, the last among them
            (["SN-0", "SN-1"], ["SN-0", "SN-1"]),  # every one
        ]
        for units, refused in cases:
            with self.subTest(units=units, refused=refused):
                self.fresh()
                self.refuse(refused)
                self.spool_runs(units)
                done = self.sync()
                self.assertEqual(done.status, 2, done)
                delivered = len(units) - len(refused)
                self.assertIn(f"{delivered} run{'' if delivered == 1 else 's'} delivered to ", done.out)
                lines = done.err.splitlines()
                self.assertEqual(len(lines), len(refused), done.err)
                for line, unit in zip(lines, refused):
                    self.assertRegex(line, rf"^toneprobe: store sync: run [0-9a-f-]{{36}} \(.*{unit}\.wav\): "
                                           r"store .*this unit is refused; it stays in the spool .*spool$")
                self.assertEqual(self.stored_units(), sorted(set(units) - set(refused)))
                self.assertEqual(self.spooled_units(), sorted(refused))

                self.refuse([])
                again = self.sync()
                self.assertEqual(again.status, 0, again)
                self.assertIn(f"{len(refused)} run{'' if len(refused) == 1 else 's'} delivered to ", again.out)
                self.assertEqual(again.err, "")
                self.assertEqual(self.stored_units(), sorted(units))
                self.assertEqual(self.spooled_units(), [])


if __name__ == "__main__":
    arguments = parse_arguments(__doc__, "tool")
    run_tests(arguments)
