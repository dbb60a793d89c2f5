-- The store's tables at the current schema version, made in an empty
-- database in one transaction: by the tool (compiled in from this file) and
-- by the Python package (shipped with it).  One SQL text for SQLite and
-- PostgreSQL: BIGINT, DOUBLE PRECISION and TEXT mean the same in both.  The
-- JSON records are TEXT, kept byte for byte as written, digits included.
-- Changing it means a new version: its number below, kStoreSchemaVersion,
-- and an upgrade step in schema.cpp.
CREATE TABLE schema_version (version BIGINT NOT NULL);
CREATE TABLE runs (
    run_id TEXT PRIMARY KEY,
    recorded_at TEXT NOT NULL,
    unit TEXT,
    station TEXT,
    fixture TEXT,
    operator_name TEXT,
    tool_version TEXT NOT NULL,
    record_schema BIGINT NOT NULL,
    plan_name TEXT,
    plan_text TEXT,
    plan_sha256 TEXT,
    input_name TEXT NOT NULL,
    input_sha256 TEXT,
    recording_path TEXT,
    settings TEXT,
    status TEXT NOT NULL,
    passed BIGINT NOT NULL,
    reasons TEXT NOT NULL,
    latency_ms DOUBLE PRECISION,
    summary TEXT NOT NULL,
    frame_count BIGINT NOT NULL);
CREATE INDEX runs_recorded_at ON runs (recorded_at);
CREATE INDEX runs_unit ON runs (unit);
CREATE TABLE frames (
    run_id TEXT NOT NULL REFERENCES runs (run_id),
    channel BIGINT NOT NULL,
    frame_index BIGINT NOT NULL,
    start_s DOUBLE PRECISION NOT NULL,
    passed BIGINT NOT NULL,
    reasons TEXT NOT NULL,
    record TEXT NOT NULL,
    PRIMARY KEY (run_id, channel, frame_index));
CREATE TABLE response_points (
    run_id TEXT NOT NULL REFERENCES runs (run_id),
    point_index BIGINT NOT NULL,
    frequency_hz DOUBLE PRECISION NOT NULL,
    response_db DOUBLE PRECISION,
    passed BIGINT NOT NULL,
    reasons TEXT NOT NULL,
    record TEXT NOT NULL,
    PRIMARY KEY (run_id, point_index));
CREATE TABLE run_notes (
    run_id TEXT NOT NULL REFERENCES runs (run_id),
    position BIGINT NOT NULL,
    kind TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (run_id, position));
INSERT INTO schema_version (version) VALUES (4);
