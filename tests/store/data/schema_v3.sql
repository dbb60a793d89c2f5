-- A store as the third schema (version 3) made it, with one run of two
-- frames, a note, its kept recording and its settings: the fixture for the
-- upgrade test.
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
CREATE TABLE run_notes (
    run_id TEXT NOT NULL REFERENCES runs (run_id),
    position BIGINT NOT NULL,
    kind TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (run_id, position));
INSERT INTO schema_version (version) VALUES (3);
INSERT INTO runs VALUES ('0f5e2a7c-0000-4000-8000-000000000001', '2026-12-10T08:00:00.000Z', 'SN-OLD-1',
    'line 1', 'F3', 'kim', '0.9.2', 4, 'speaker.toml', 'device = "speaker"', 'c0ffee', 'old.wav', 'beef',
    '/srv/recordings/beef.wav', '["--glitches"]', 'fail', 0, 'thd', 12.25, '{"verdict":"fail"}', 2);
INSERT INTO frames VALUES ('0f5e2a7c-0000-4000-8000-000000000001', 0, 0, 0.0, 1, '', '{"frame":0}');
INSERT INTO frames VALUES ('0f5e2a7c-0000-4000-8000-000000000001', 0, 1, 0.085333333333333330, 0, 'thd',
    '{"frame":1}');
INSERT INTO run_notes VALUES ('0f5e2a7c-0000-4000-8000-000000000001', 0, 'note', '0.5 s skipped');
