-- A store as the first schema (version 1) made it, with one run of two
-- frames: the fixture for the upgrade test.
CREATE TABLE schema_version (version BIGINT NOT NULL);
CREATE TABLE runs (
    run_id TEXT PRIMARY KEY,
    recorded_at TEXT NOT NULL,
    unit TEXT,
    station TEXT,
    tool_version TEXT NOT NULL,
    record_schema BIGINT NOT NULL,
    plan_name TEXT,
    plan_text TEXT,
    plan_sha256 TEXT,
    input_name TEXT NOT NULL,
    input_sha256 TEXT,
    status TEXT NOT NULL,
    passed BIGINT NOT NULL,
    reasons TEXT NOT NULL,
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
INSERT INTO schema_version (version) VALUES (1);
INSERT INTO runs VALUES ('0f5e2a7c-0000-4000-8000-000000000001', '2026-11-02T08:00:00.000Z', 'SN-OLD-1',
    'line 1', '0.9.0', 3, 'speaker.toml', 'device = "speaker"', 'c0ffee', 'old.wav', NULL, 'fail', 0,
    'thd', '{"verdict":"fail"}', 2);
INSERT INTO frames VALUES ('0f5e2a7c-0000-4000-8000-000000000001', 0, 0, 0.0, 1, '', '{"frame":0}');
INSERT INTO frames VALUES ('0f5e2a7c-0000-4000-8000-000000000001', 0, 1, 0.085333333333333330, 0, 'thd',
    '{"frame":1}');
