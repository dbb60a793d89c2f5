"""toneprobe.store: runs written from Python's analyses into a SQLite store
the tool's way (one transaction, never twice), and read back as pandas
DataFrames with every figure's bits."""

import hashlib
import json
import sqlite3
import time

import numpy as np
import pytest
import toneprobe

from conftest import tone, write_wav

store_module = pytest.importorskip("toneprobe.store")
pd = pytest.importorskip("pandas")


@pytest.fixture
def store_path(tmp_path):
    return tmp_path / "runs.sqlite"


@pytest.fixture
def take(tmp_path):
    return write_wav(tmp_path / "take.wav", tone(seconds=0.5, harmonic_db=-50, noise=3.0))


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.int64)


def test_a_check_written_from_python_reads_back_with_every_bit(store_path, take):
    result = toneprobe.check(str(take), expect=1000, max_thd_db=-40, glitches=True)
    with store_module.connect(str(store_path)) as store:
        run_id = store.add_check(result, str(take), unit="SN-1", station="line 2", plan_name="p.toml",
                                 plan_text="[limits]\n")
        runs = store.runs()
        frames = store.frames([run_id])
    assert list(runs.run_id) == [run_id]
    run = runs.iloc[0]
    assert (run.unit, run.station, run.plan_name, run.status, run.frame_count) == (
        "SN-1", "line 2", "p.toml", "pass", len(result.analysis))
    assert run.input_sha256 == hashlib.sha256(take.read_bytes()).hexdigest()
    assert run.plan_sha256 == hashlib.sha256(b"[limits]\n").hexdigest()
    columns = result.analysis.columns
    assert list(frames.frame) == list(columns["frame"])
    for figure in ("start_s", "frequency_hz", "level_dbfs", "peak_dbfs", "dc_offset", "thd_db", "thd_percent",
                   "thdn_db", "snr_db"):
        assert np.array_equal(bits(frames[figure]), bits(columns[figure])), figure
    for figure in ("bin", "fundamental_power", "second_power", "clipped_samples"):
        assert list(frames[figure]) == [int(v) for v in columns[figure]], figure
    assert list(frames.passed) == list(columns["passed"])


def test_an_infinite_figure_is_stored_as_null_and_read_as_nan(store_path, tmp_path):
    silent = write_wav(tmp_path / "silent.wav", np.zeros(8192, dtype=np.int16))
    result = toneprobe.check(str(silent))
    assert np.isneginf(result.analysis.columns["level_dbfs"]).all()
    with store_module.connect(str(store_path)) as store:
        frames = store.frames([store.add_check(result, str(silent))])
        runs = store.runs(failed=True)
    assert frames.level_dbfs.isna().all()
    assert [reasons for reasons in frames.reasons] == [tuple(r) for r in result.analysis.columns["reasons"]]
    assert list(runs.status) == ["fail"]


def test_a_run_is_added_once_and_whole(store_path, take):
    result = toneprobe.check(str(take), expect=1000)
    with store_module.connect(str(store_path)) as store:
        run_id = store.add_check(result, str(take))
        assert store.add_check(result, str(take), run_id=run_id, unit="SN-again") == run_id
        db = sqlite3.connect(store_path)
        db.execute("CREATE TRIGGER full_disk BEFORE INSERT ON frames WHEN NEW.frame_index = 2 "
                   "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
        db.commit()
        db.close()
        with pytest.raises(sqlite3.DatabaseError, match="disk is full"):
            store.add_check(result, str(take), run_id="cut-short")
        runs = store.runs()
        frames = store.frames()
    assert list(runs.run_id) == [run_id]
    assert list(runs.unit) == [None]
    assert set(frames.run_id) == {run_id}
    assert len(frames) == len(result.analysis)


def test_runs_are_listed_newest_first_with_each_filter(store_path, take):
    passing = toneprobe.check(str(take), expect=1000)
    failing = toneprobe.check(str(take), expect=1000, max_thd_db=-200)
    with store_module.connect(str(store_path)) as store:
        ids = []
        for result, who in ((passing, dict(unit="A", station="s1", plan_name="p.toml", plan_text="x")),
                            (failing, dict(unit="B", station="s1")), (passing, dict(unit="A", station="s2"))):
            ids.append(store.add_check(result, str(take), **who))
            # Runs are stamped to the millisecond and ties fall back on
            # their random ids: one millisecond apart, newest first is theirs.
            time.sleep(0.002)
        cases = [
            ({}, ids[::-1]),
            ({"unit": "A"}, [ids[2], ids[0]]),
            ({"station": "s1"}, [ids[1], ids[0]]),
            ({"failed": True}, [ids[1]]),
            ({"plan": "p.toml"}, [ids[0]]),
            ({"plan": hashlib.sha256(b"x").hexdigest()}, [ids[0]]),
            ({"since": "2999"}, []),
        ]
        for filters, expected in cases:
            assert list(store.runs(**filters).run_id) == expected, filters


def test_a_name_that_is_not_utf8_is_kept_escaped(store_path, tmp_path):
    path = write_wav(tmp_path / "take-\udcff.wav", tone(seconds=0.2))
    with store_module.connect(str(store_path)) as store:
        store.add_check(toneprobe.check(str(path)), str(path))
        assert list(store.runs().input_name) == [str(tmp_path / "take-\\xff.wav")]


def test_recordings_are_kept_by_their_hash_and_never_replaced(store_path, take, tmp_path):
    kept = tmp_path / "kept"
    result = toneprobe.check(str(take), expect=1000)
    sha256 = hashlib.sha256(take.read_bytes()).hexdigest()
    with store_module.connect(str(store_path)) as store:
        store.add_check(result, str(take), keep_recordings=str(kept))
        store.add_check(result, str(take), keep_recordings=str(kept))
        assert [p.name for p in kept.iterdir()] == [f"{sha256}.wav"]
        assert list(store.runs().recording_path) == [str(kept / f"{sha256}.wav")] * 2
        (kept / f"{sha256}.wav").write_bytes(b"other bytes")
        with pytest.raises(store_module.StoreError, match="does not hold the bytes its name says"):
            store.add_check(result, str(take), keep_recordings=str(kept))
    assert (kept / f"{sha256}.wav").read_bytes() == b"other bytes"


def test_a_store_it_cannot_use_is_refused(tmp_path):
    newer = store_module.SCHEMA_VERSION + 1
    older = store_module.SCHEMA_VERSION - 1
    def made(name, sql):
        path = tmp_path / name
        if sql:
            with store_module.connect(str(path)):
                pass
            db = sqlite3.connect(path)
            db.executescript(sql)
            db.close()
        return path

    foreign = tmp_path / "foreign.sqlite"
    db = sqlite3.connect(foreign)
    db.execute("CREATE TABLE runs (x TEXT)")
    db.close()
    cases = [
        (made("newer.sqlite", f"UPDATE schema_version SET version = {newer}"), "use a later toneprobe package"),
        (made("older.sqlite", f"UPDATE schema_version SET version = {older}"), "upgrade it with the toneprobe tool"),
        (foreign, "has a runs table but no schema version"),
    ]
    for path, message in cases:
        with pytest.raises(store_module.StoreError, match=message):
            store_module.connect(str(path))
    assert sqlite3.connect(tmp_path / "newer.sqlite").execute("SELECT version FROM schema_version").fetchone() == \
        (newer,)


def test_response_points_read_back_with_every_bit(store_path):
    # As the tool stores a response run: its points' records, one a row.
    records = [{"frequency_hz": 100.0, "response_db": 0.1 + 0.2, "h2_db": None},
               {"frequency_hz": 1000.0 / 3.0, "response_db": -3.5, "h2_db": -61.25}]
    with store_module.connect(str(store_path)):
        pass
    db = sqlite3.connect(store_path)
    for run_id in ("r2", "r1"):
        db.execute("INSERT INTO runs (run_id, recorded_at, tool_version, record_schema, input_name, status, passed, "
                   "reasons, summary, frame_count) VALUES (?, '2026-12-25T10:00:00.000Z', 't', 4, 'sweep.wav', "
                   "'fail', 0, 'response_low', '{}', 0)", (run_id,))
        for index in (1, 0):  # stored out of order, read in order
            db.execute("INSERT INTO response_points VALUES (?, ?, ?, ?, ?, ?, ?)",
                       (run_id, index, records[index]["frequency_hz"], records[index]["response_db"], 1 - index,
                        "response_low" if index else "", json.dumps(records[index])))
    db.commit()
    db.close()
    with store_module.connect(str(store_path)) as store:
        points = store.points(["r1"])
        every = store.points()
        none = store.points([])
    assert list(points.point) == [0, 1]
    assert list(points.passed) == [True, False]
    assert list(points.reasons) == [(), ("response_low",)]
    assert np.array_equal(bits(points.response_db), bits([0.1 + 0.2, -3.5]))
    assert np.array_equal(bits(points.frequency_hz), bits([100.0, 1000.0 / 3.0]))
    assert np.isnan(points.h2_db[0]) and points.h2_db[1] == -61.25
    assert list(every.run_id) == ["r1", "r1", "r2", "r2"]
    assert none.empty


def test_a_postgresql_url_holding_a_password_is_refused():
    pytest.importorskip("psycopg2")
    with pytest.raises(store_module.StoreError, match="holds a password") as raised:
        store_module.connect("postgresql://station:secret@localhost/toneprobe")
    assert "secret" not in str(raised.value)
