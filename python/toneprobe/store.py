"""The runs a toneprobe store keeps, as pandas DataFrames, and runs written
into it from Python's own analyses.

    store = toneprobe.store.connect("runs.sqlite")        # or "postgresql://station@db.line/toneprobe"
    runs = store.runs(failed=True, since="2026-12-25")     # newest first, one row a run
    frames = store.frames(runs.run_id)                     # one row a frame, a column a figure
    points = store.points(runs.run_id)                     # a response run's: one row a point
    store.add_check(toneprobe.check("take.wav", expect=1000), "take.wav", unit="SN-1")

A path is a SQLite file (Python's sqlite3); a ``postgresql://`` URL a
PostgreSQL database (psycopg2, Debian ``python3-psycopg2``), whose password
comes from libpq's environment, password file or service file, never the
URL.  The store is the tool's: the same tables (``schema.sql``, shipped with
the package), the same schema version, and the same rules for a run: added
in one transaction, whole or not at all, never twice (a run id already
there changes nothing), every value through bound parameters.  A store of
an earlier schema version is upgraded by the tool (any ``toneprobe runs
--store ...``); one of a later version is refused.  Needs pandas (Debian
``python3-pandas``; the package's ``store`` extra).
"""

from __future__ import annotations

import hashlib
import json
import math
import os
import sqlite3
import tempfile
import uuid
from datetime import datetime, timezone
from importlib import resources
from pathlib import Path
from typing import Any, Iterable, Optional

import numpy as np
import pandas as pd

from . import __version__
from ._analysis import CheckResult

#: The schema version this package reads and writes.
SCHEMA_VERSION = 4
#: The version of the JSON records the package writes, as the tool's
#: ``schema_version``.
RECORD_SCHEMA = 4

_RUN_COLUMNS = ("run_id", "recorded_at", "unit", "station", "fixture", "operator_name", "tool_version", "plan_name",
                "plan_sha256", "input_name", "input_sha256", "recording_path", "status", "reasons", "latency_ms",
                "frame_count")
# The figures that JSON cannot hold when infinite, written as null (as the tool does).
_FINITE_OR_NULL = ("frequency_hz", "level_dbfs", "peak_dbfs", "thd_db", "thd_percent", "thdn_db", "snr_db")
_WHOLE = ("frame", "channel", "start_sample", "bin", "fundamental_hz", "second_hz", "third_hz", "fundamental_power",
          "second_power", "third_power")
_CHECKS = ("freq_check", "magnitude_check")


class StoreError(RuntimeError):
    """A store that cannot be used: one line, naming the store, never a password."""


def connect(location: str) -> "Store":
    """Opens the store at ``location``: a postgresql:// (or postgres://) URL,
    else a SQLite file's path (made, with the tables, when missing)."""
    if location.startswith(("postgresql://", "postgres://")):
        return Store(_PostgresDatabase(location), location)
    return Store(_SqliteDatabase(location), location)


class _SqliteDatabase:
    marker = "?"

    def __init__(self, path: str) -> None:
        # Autocommit: the store begins and ends its own transactions.
        self.connection = sqlite3.connect(path, timeout=30.0, isolation_level=None)
        self.connection.execute("PRAGMA journal_mode = WAL")

    def begin(self) -> None:
        self.connection.execute("BEGIN IMMEDIATE")  # the write lock at once: writers wait in turn

    def table_exists(self, table: str) -> bool:
        return self.connection.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                                       (table,)).fetchone() is not None

    def script(self, sql: str) -> None:
        for statement in sql.split(";"):
            if statement.strip():
                self.connection.execute(statement)


class _PostgresDatabase:
    marker = "%s"

    def __init__(self, url: str) -> None:
        try:
            import psycopg2
            import psycopg2.extensions
        except ImportError as error:
            raise StoreError(f"store {_without_password(url)}: PostgreSQL needs psycopg2 (Debian python3-psycopg2)") \
                from error
        try:
            holds_password = "password" in psycopg2.extensions.parse_dsn(url)
        except psycopg2.ProgrammingError as error:
            raise StoreError(f"store {_without_password(url)}: not a URL libpq reads") from error
        if holds_password:
            raise StoreError(f"store {_without_password(url)}: the URL holds a password; libpq takes it from "
                             "PGPASSWORD, ~/.pgpass or a service file")
        try:
            self.connection = psycopg2.connect(url)
        except psycopg2.Error as error:
            raise StoreError(f"store {_without_password(url)}: {str(error).strip()}") from error
        self.connection.autocommit = True

    def begin(self) -> None:
        self.connection.cursor().execute("BEGIN")

    def table_exists(self, table: str) -> bool:
        cursor = self.connection.cursor()
        cursor.execute("SELECT to_regclass(%s) IS NOT NULL", (table,))
        return bool(cursor.fetchone()[0])

    def script(self, sql: str) -> None:
        self.connection.cursor().execute(sql)


def _without_password(url: str) -> str:
    scheme, _, rest = url.partition("://")
    credentials, at, host = rest.rpartition("@")
    return f"{scheme}://{credentials.split(':', 1)[0]}{at}{host}" if at else url


class Store:
    """A store opened by :func:`connect`; also a context manager that closes it."""

    def __init__(self, database: Any, name: str) -> None:
        self._db = database
        self.name = _without_password(name)
        self._prepare()

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *_: Any) -> None:
        self.close()

    def close(self) -> None:
        self._db.connection.close()

    # --- reading -------------------------------------------------------------

    def runs(self, *, unit: Optional[str] = None, station: Optional[str] = None, plan: Optional[str] = None,
             since: Optional[str] = None, failed: bool = False) -> pd.DataFrame:
        """The runs, newest first, as ``toneprobe runs`` lists them: one row a
        run (its plan text, frames and notes left out); ``plan`` matches the
        plan's name or its SHA-256, ``since`` a UTC time's ISO prefix."""
        conditions, parameters = [], []
        for condition, value in (("unit = ?", unit), ("station = ?", station),
                                 ("(plan_name = ? OR plan_sha256 = ?)", plan), ("recorded_at >= ?", since)):
            if value is not None:
                conditions.append(condition)
                parameters += [value] * condition.count("?")
        if failed:
            conditions.append("passed = 0")
        where = " WHERE " + " AND ".join(conditions) if conditions else ""
        rows = self._query(f"SELECT {', '.join(_RUN_COLUMNS)} FROM runs{where} "
                           "ORDER BY recorded_at DESC, run_id DESC", parameters)
        runs = pd.DataFrame.from_records(rows, columns=list(_RUN_COLUMNS))
        runs["latency_ms"] = runs["latency_ms"].astype("float64")
        runs["frame_count"] = runs["frame_count"].astype("int64")
        return runs

    def frames(self, run_ids: Optional[Iterable[str]] = None) -> pd.DataFrame:
        """The frames of the given runs (of every run without), one row a
        frame in each run's order (index, then channel): ``run_id``,
        ``channel``, ``frame``, ``start_s``, ``passed``, ``reasons`` (a
        tuple of names) and every figure of its record as a column, each
        double with the very bits the tool wrote (a missing figure, such as
        an infinite level, is NaN)."""
        sql = "SELECT run_id, channel, frame_index, start_s, passed, reasons, record FROM frames"
        parameters: list[Any] = []
        if run_ids is not None:
            ids = list(run_ids)
            if not ids:
                return pd.DataFrame(columns=["run_id", "channel", "frame", "start_s", "passed", "reasons"])
            sql += " WHERE run_id IN (" + ", ".join("?" * len(ids)) + ")"
            parameters = ids
        records = []
        for run_id, channel, index, start_s, passed, reasons, record in self._query(
                sql + " ORDER BY run_id, frame_index, channel", parameters):
            figures = {key: value for key, value in json.loads(record).items()
                       if key not in ("file", "frame", "channel", "start_s", "verdict", "reasons")}
            records.append({"run_id": run_id, "channel": int(channel), "frame": int(index), "start_s": start_s,
                            "passed": bool(passed), "reasons": tuple(reasons.split()), **figures})
        return pd.DataFrame.from_records(records)

    def points(self, run_ids: Optional[Iterable[str]] = None) -> pd.DataFrame:
        """The response points of the given runs (of every run without), one
        row a point in each run's order (lowest frequency first): ``run_id``,
        ``point``, ``passed``, ``reasons`` (a tuple of names) and every point
        field of its record (``frequency_hz``, ``response_db``, ...,
        ``snr_db``) as a column, each double with the very bits the tool
        wrote (a figure stored as null, such as an uncounted harmonic, is
        NaN)."""
        sql = "SELECT run_id, point_index, passed, reasons, record FROM response_points"
        parameters: list[Any] = []
        if run_ids is not None:
            ids = list(run_ids)
            if not ids:
                return pd.DataFrame(columns=["run_id", "point", "passed", "reasons"])
            sql += " WHERE run_id IN (" + ", ".join("?" * len(ids)) + ")"
            parameters = ids
        records = []
        for run_id, index, passed, reasons, record in self._query(sql + " ORDER BY run_id, point_index",
                                                                   parameters):
            figures = {key: math.nan if value is None else value for key, value in json.loads(record).items()}
            records.append({"run_id": run_id, "point": int(index), "passed": bool(passed),
                            "reasons": tuple(reasons.split()), **figures})
        return pd.DataFrame.from_records(records)

    # --- writing -------------------------------------------------------------

    def add_check(self, result: CheckResult, path: Optional[str] = None, *, unit: Optional[str] = None,
                  station: Optional[str] = None, fixture: Optional[str] = None, operator: Optional[str] = None,
                  plan_name: Optional[str] = None, plan_text: Optional[str] = None,
                  keep_recordings: Optional[str] = None, run_id: Optional[str] = None) -> str:
        """Adds the run of :func:`toneprobe.check`'s ``result`` as the tool
        adds one, in one transaction, and returns its id (a new random UUID
        unless ``run_id`` is given; a run with that id already there is left
        as it is).  ``path``: the file judged, hashed for ``input_sha256``
        and, with ``keep_recordings=DIR``, kept there under its SHA-256 as
        the tool keeps it (an existing file of that name is used once its
        hash matches, never replaced)."""
        analysis = result.analysis
        run_id = run_id or str(uuid.uuid4())
        # A name that is not UTF-8 is kept with \xNN escapes, as the tool keeps it.
        name = os.fsencode(path).decode("utf-8", "backslashreplace") if path is not None else analysis.name
        sha256 = _sha256_of(path) if path is not None else None
        recording = _keep(keep_recordings, path, sha256) if keep_recordings and path is not None else None
        summary = _summary(name, result)
        frame_rows = _frame_rows(name, analysis)
        notes = [("note", note) for note in analysis.notes]
        notes += [("glitch", _dump(_glitch(g))) for g in (analysis.glitches or [])]
        self._db.begin()
        try:
            cursor = self._execute(
                "INSERT INTO runs (run_id, recorded_at, unit, station, fixture, operator_name, tool_version, "
                "record_schema, plan_name, plan_text, plan_sha256, input_name, input_sha256, recording_path, "
                "settings, status, passed, reasons, latency_ms, summary, frame_count) VALUES (?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (run_id) DO NOTHING",
                (run_id, _utc_now(), unit, station, fixture, operator, f"python {__version__}", RECORD_SCHEMA,
                 plan_name, plan_text, hashlib.sha256(plan_text.encode()).hexdigest() if plan_text else None, name,
                 sha256, recording, None, "pass" if result.passed else "fail", int(result.passed),
                 " ".join(result.reasons), None, _dump(summary), len(frame_rows)))
            if cursor.rowcount == 1:
                for row in frame_rows:
                    self._execute("INSERT INTO frames (run_id, channel, frame_index, start_s, passed, reasons, record) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?)", (run_id, *row))
                for position, (kind, body) in enumerate(notes):
                    self._execute("INSERT INTO run_notes (run_id, position, kind, body) VALUES (?, ?, ?, ?)",
                                  (run_id, position, kind, body))
            self._execute("COMMIT", ())
        except BaseException:
            self._execute("ROLLBACK", ())
            raise
        return run_id

    # --- the database ---------------------------------------------------------

    def _execute(self, sql: str, parameters: Iterable[Any]) -> Any:
        cursor = self._db.connection.cursor()
        cursor.execute(sql.replace("?", self._db.marker), tuple(parameters))
        return cursor

    def _query(self, sql: str, parameters: Iterable[Any]) -> list[tuple]:
        return self._execute(sql, parameters).fetchall()

    def _version(self) -> Optional[int]:
        if not self._db.table_exists("schema_version"):
            return None
        rows = self._query("SELECT version FROM schema_version", ())
        if len(rows) != 1:
            raise StoreError(f"store {self.name}: its schema version is unreadable")
        return int(rows[0][0])

    def _prepare(self) -> None:
        version = self._version()
        if version is None:
            self._db.begin()
            try:
                if self._version() is None:  # nobody made the tables meanwhile
                    if self._db.table_exists("runs"):
                        raise StoreError(f"store {self.name}: has a runs table but no schema version; "
                                         "not a toneprobe store")
                    self._db.script(resources.files(__package__).joinpath("schema.sql").read_text())
                self._execute("COMMIT", ())
            except BaseException:
                self._execute("ROLLBACK", ())
                raise
            version = self._version()
        if version != SCHEMA_VERSION:
            advice = ("upgrade it with the toneprobe tool (toneprobe runs --store ...)" if version < SCHEMA_VERSION
                      else "use a later toneprobe package")
            raise StoreError(f"store {self.name}: schema version {version}, not the {SCHEMA_VERSION} this package "
                             f"knows; {advice}")


def _utc_now() -> str:
    now = datetime.now(timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


def _sha256_of(path: Any) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def _keep(directory: str, path: Any, sha256: str) -> str:
    """``path`` kept as DIR/<sha256><its extension>, written beside it and
    renamed into place; an existing file of that name is used when it holds
    those bytes, and refused (left as it is) when not."""
    folder = Path(directory).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    suffix = Path(os.fsdecode(path)).suffix
    target = folder / (sha256 + (suffix if suffix[1:].isalnum() and len(suffix) <= 8 else ""))
    if target.exists():
        if target.is_symlink() or not target.is_file() or _sha256_of(target) != sha256:
            raise StoreError(f"{target} does not hold the bytes its name says; it is left as it is")
        return str(target)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{target.name}.")
    try:
        with os.fdopen(handle, "wb") as out, open(path, "rb") as source:
            digest = hashlib.sha256()
            for block in iter(lambda: source.read(1 << 16), b""):
                digest.update(block)
                out.write(block)
            out.flush()
            os.fsync(out.fileno())
        if digest.hexdigest() != sha256:
            raise StoreError(f"{os.fsdecode(path)} changed while it was kept; it is not kept")
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return str(target)


def _dump(value: Any) -> str:
    """One line of JSON as the tool writes it: no spaces, every double in
    digits that read back to it exactly."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


def _number(key: str, value: Any) -> Any:
    if key in _WHOLE:
        return int(value)
    if key in _CHECKS:
        return None if value < 0 else bool(value)
    number = float(value)
    return number if math.isfinite(number) or key not in _FINITE_OR_NULL else None


def _frame_rows(name: str, analysis: Any) -> list[tuple]:
    """(channel, index, start_s, passed, reasons, record) of each frame."""
    c = analysis.columns
    keys = ("frame", "channel", "start_sample", "start_s", "bin", "fundamental_hz", "second_hz", "third_hz",
            "fundamental_power", "second_power", "third_power", "freq_check", "magnitude_check", "frequency_hz",
            "level_dbfs", "peak_dbfs", "dc_offset", "clipped_samples", "invalid_samples", "thd_db", "thd_percent",
            "thdn_db", "snr_db")
    rows = []
    for i in range(len(analysis)):
        record = {"file": name}
        record.update({key: _number(key, c[key][i]) for key in keys})
        for key in ("clipped_samples", "invalid_samples"):
            record[key] = int(record[key])
        passed = bool(c["passed"][i])
        record["verdict"] = "pass" if passed else "fail"
        record["reasons"] = list(c["reasons"][i])
        rows.append((int(c["channel"][i]), int(c["frame"][i]), float(c["start_s"][i]), int(passed),
                     " ".join(c["reasons"][i]), _dump(record)))
    return rows


def _glitch(glitch: Any) -> dict:
    record = {"channel": glitch.channel, "time_s": glitch.time_s, "kind": glitch.kind,
              "duration_s": glitch.duration_s, "start_sample": glitch.start_sample,
              "length_samples": glitch.length_samples}
    if glitch.depth_db is not None:
        record["depth_db"] = glitch.depth_db if math.isfinite(glitch.depth_db) else None
    if glitch.phase_deg is not None:
        record["phase_deg"] = glitch.phase_deg
    return record


def _summary(name: str, result: CheckResult) -> dict:
    analysis = result.analysis
    summary = {
        "file": name,
        "frames": len(analysis),
        "passed_frames": int(np.count_nonzero(analysis.columns["passed"])),
        "verdict": "pass" if result.passed else "fail",
        "reasons": list(result.reasons),
        "error": None,
        "channels": [{"channel": t.channel, "frames": t.frames, "passed_frames": t.passed_frames,
                      "verdict": "pass" if t.passed else "fail", "reasons": list(t.reasons),
                      "reason_counts": dict(t.reason_counts)} for t in analysis.tallies],
        "clipped_by_conversion": analysis.clipped_by_conversion,
        "invalid_by_conversion": analysis.invalid_by_conversion,
        "notes": list(analysis.notes),
    }
    if analysis.glitches is not None:
        summary["glitches"] = [_glitch(g) for g in analysis.glitches]
        summary["glitch_counts"] = dict(analysis.glitch_counts or {})
    return summary
