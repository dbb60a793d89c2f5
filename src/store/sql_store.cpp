/*
 * Stores, lists, loads and removes runs through whatever SqlConnection it is given. A run is one
 * row in runs plus child rows in frames, response_points and run_notes, tied together by run_id.
 * Writing and removing touch all four tables inside one Transaction, while reading rebuilds the
 * record from ordered queries. Rows come back as positional values, so each column list and the
 * code that indexes its rows must change together. The schema is prepared before a store object
 * exists, so the methods take the tables for granted.
 */
#include "sql_store.hpp"

#include <fmt/format.h>

#include "frame_spill.hpp"
#include "run_filter_sql.hpp"
#include "schema.hpp"
#include "sql_values.hpp"
#include "transaction.hpp"

namespace toneprobe::store {

// text_value turns NULL back into "", so an empty string survives the round trip, though the
// database cannot tell empty from absent.
SqlValue text_or_null(const std::string& text) { return text.empty() ? SqlValue() : SqlValue(text); }

namespace {

// summary_of reads these by position, 0 for run_id to 14 for frame_count; a column added or moved
// here shifts the indexes there.
constexpr const char* kSummaryColumns =
    "run_id, recorded_at, unit, station, fixture, operator_name, tool_version, plan_name, plan_sha256, "
    "input_name, input_sha256, status, reasons, latency_ms, frame_count";

// Frames go in by the batch, one statement of this many rows (7 parameters
// each, far below SQLite's and PostgreSQL's limits), the rest one by one:
// PostgreSQL takes a round trip per statement.
constexpr std::size_t kFramesPerInsert = 32;

// INSERT INTO frames of `rows` rows, $1 to $(7 rows).
std::string frames_insert(std::size_t rows) {
    std::string sql = "INSERT INTO frames (run_id, channel, frame_index, start_s, passed, reasons, record) VALUES ";
    for (std::size_t row = 0; row < rows; ++row) {
        // Parameters count from 1 and run on across rows: row 0 takes $1 to $7, row 1 starts at 7
        // * 1 + 1 = $8, and row 31 of a full batch ends at $224.
        const std::size_t first = 7 * row + 1;
        sql += fmt::format("{}(${}, ${}, ${}, ${}, ${}, ${}, ${})", row == 0 ? "" : ", ", first, first + 1, first + 2,
                           first + 3, first + 4, first + 5, first + 6);
    }
    return sql;
}

// Adds the run's frames to the transaction open on `db`.
void insert_frames(SqlConnection& db, const RunRecord& run) {
    // Both texts are built once and stay identical between calls, which lets a connection that
    // caches prepared statements by their text reuse them.
    static const std::string batch = frames_insert(kFramesPerInsert);
    static const std::string one = frames_insert(1);
    std::vector<SqlValue> values;
    values.reserve(7 * kFramesPerInsert);
    for_each_frame(run, [&](const FrameRecord& frame) {
        // The order follows the column list in frames_insert. SqlValue has no boolean, so passed
        // goes in as 1 or 0 and load compares it with 0.
        values.insert(values.end(), {run.id, std::int64_t{frame.channel}, static_cast<std::int64_t>(frame.index),
                                     frame.startSeconds, std::int64_t{frame.passed ? 1 : 0}, frame.reasons,
                                     frame.record});
        // Values are appended seven at a time, so the size hits this mark exactly; clearing keeps
        // the reserved memory for the next batch.
        if (values.size() == 7 * kFramesPerInsert) {
            db.query(batch, values);
            values.clear();
        }
    });
    // What is left is less than a full batch: 70 frames make two batches of 32 and then 6 single
    // inserts. With no frames, or an exact multiple of 32, nothing runs here.
    for (auto row = values.begin(); row != values.end(); row += 7) {
        db.query(one, std::vector<SqlValue>(row, row + 7));
    }
}

// Expects a row selected with kSummaryColumns. A NULL text becomes "", whereas a NULL latency
// stays an empty optional, so a missing latency is not mistaken for 0 ms.
RunSummary summary_of(const SqlRow& row) {
    RunSummary run;
    run.id = text_value(row[0]);
    run.recordedAt = text_value(row[1]);
    run.unit = text_value(row[2]);
    run.station = text_value(row[3]);
    run.fixture = text_value(row[4]);
    run.operatorName = text_value(row[5]);
    run.toolVersion = text_value(row[6]);
    run.planName = text_value(row[7]);
    run.planSha256 = text_value(row[8]);
    run.inputName = text_value(row[9]);
    run.inputSha256 = text_value(row[10]);
    run.status = text_value(row[11]);
    run.reasons = text_value(row[12]);
    run.latencyMs = real_value(row[13]);
    run.frameCount = static_cast<std::uint64_t>(integer_value(row[14]));
    return run;
}

// Owns its connection and runs every statement on it. The methods that write open a Transaction,
// and leaving one before commit() gives up the changes.
class SqlStore final : public Store {
public:
    SqlStore(std::unique_ptr<SqlConnection> connection, std::string name)
        : connection_(std::move(connection)), name_(std::move(name)) {}

    bool add(const RunRecord& run) override {
        SqlConnection& db = *connection_;
        Transaction transaction(db, Transaction::Kind::Write);
        // The runs row goes first: it decides whether the id is new, and the points and notes
        // reference it. The passed column is derived from status, 1 for "pass" and 0 for anything
        // else; load reads status only.
        db.query(
            "INSERT INTO runs (run_id, recorded_at, unit, station, fixture, operator_name, tool_version, "
            "record_schema, plan_name, plan_text, plan_sha256, input_name, input_sha256, recording_path, settings, "
            "status, passed, reasons, latency_ms, summary, frame_count) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
            "$10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21) ON CONFLICT (run_id) DO NOTHING",
            {run.id, run.recordedAt, text_or_null(run.unit), text_or_null(run.station), text_or_null(run.fixture),
             text_or_null(run.operatorName), run.toolVersion, std::int64_t{run.recordSchema},
             text_or_null(run.planName), text_or_null(run.planText), text_or_null(run.planSha256), run.inputName,
             text_or_null(run.inputSha256), text_or_null(run.recordingPath), text_or_null(run.settings), run.status, std::int64_t{run.status == "pass" ? 1 : 0}, run.reasons,
             run.latencyMs ? SqlValue(*run.latencyMs) : SqlValue(), run.summary,
             static_cast<std::int64_t>(frame_count(run))});
        // changes() speaks for the latest query(), so this test has to come before any other
        // statement. Zero means the conflict clause skipped the insert because the id exists.
        if (db.changes() == 0) {
            return false;  // delivered before; the transaction rolls back, having changed nothing
        }
        insert_frames(db, run);
        for (const PointRecord& point : run.points) {
            db.query(
                "INSERT INTO response_points (run_id, point_index, frequency_hz, response_db, passed, reasons, record) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                {run.id, static_cast<std::int64_t>(point.index), point.frequencyHz,
                 point.responseDb ? SqlValue(*point.responseDb) : SqlValue(), std::int64_t{point.passed ? 1 : 0},
                 point.reasons, point.record});
        }
        // The index is stored as position so that load can return the notes in their original
        // order.
        for (std::size_t i = 0; i < run.notes.size(); ++i) {
            db.query("INSERT INTO run_notes (run_id, position, kind, body) VALUES ($1, $2, $3, $4)",
                     {run.id, static_cast<std::int64_t>(i), run.notes[i].kind, run.notes[i].body});
        }
        transaction.commit();
        return true;
    }

    std::vector<RunSummary> list(const RunFilter& filter) override {
        FilterSql where = filter_sql(filter, "runs");
        // The constant condition keeps the statement valid when the filter adds none. run_id
        // breaks ties between runs recorded at the same time, so the order, and what a limit cuts
        // off, is repeatable.
        std::string sql = fmt::format("SELECT {} FROM runs WHERE 1 = 1{} ORDER BY recorded_at DESC, run_id DESC",
                                      kSummaryColumns, where.conditions);
        if (filter.limit) {
            // The limit is bound through the same FilterSql as the conditions, before its
            // parameters are passed to the query below.
            sql += fmt::format(" LIMIT {}", where.bind(static_cast<std::int64_t>(*filter.limit)));
        }
        std::vector<RunSummary> runs;
        for (const SqlRow& row : connection_->query(sql, where.parameters)) {
            runs.push_back(summary_of(row));
        }
        return runs;
    }

    // Reads the runs row first and returns nullopt for an unknown id, then appends frames, points
    // and notes from one query each. The indexes differ from those in summary_of: record_schema
    // sits at 7 here, so plan_name is 8 rather than 7.
    std::optional<RunRecord> load(const std::string& id) override {
        SqlConnection& db = *connection_;
        const std::vector<SqlRow> rows = db.query(
            "SELECT run_id, recorded_at, unit, station, fixture, operator_name, tool_version, record_schema, "
            "plan_name, plan_text, plan_sha256, input_name, input_sha256, recording_path, settings, status, reasons, "
            "latency_ms, summary "
            "FROM runs WHERE run_id = $1",
            {id});
        if (rows.empty()) {
            return std::nullopt;
        }
        const SqlRow& row = rows[0];
        RunRecord run;
        run.id = text_value(row[0]);
        run.recordedAt = text_value(row[1]);
        run.unit = text_value(row[2]);
        run.station = text_value(row[3]);
        run.fixture = text_value(row[4]);
        run.operatorName = text_value(row[5]);
        run.toolVersion = text_value(row[6]);
        run.recordSchema = static_cast<int>(integer_value(row[7]));
        run.planName = text_value(row[8]);
        run.planText = text_value(row[9]);
        run.planSha256 = text_value(row[10]);
        run.inputName = text_value(row[11]);
        run.inputSha256 = text_value(row[12]);
        run.recordingPath = text_value(row[13]);
        run.settings = text_value(row[14]);
        run.status = text_value(row[15]);
        run.reasons = text_value(row[16]);
        run.latencyMs = real_value(row[17]);
        run.summary = text_value(row[18]);
        // Sorting by frame_index before channel interleaves the channels: frame 0 of each channel
        // comes before frame 1 of any.
        for (const SqlRow& frame : db.query("SELECT channel, frame_index, start_s, passed, reasons, record FROM frames "
                                            "WHERE run_id = $1 ORDER BY frame_index, channel",
                                            {id})) {
            run.frames.push_back({static_cast<unsigned>(integer_value(frame[0])),
                                  static_cast<std::uint64_t>(integer_value(frame[1])), real_value(frame[2]).value_or(0),
                                  integer_value(frame[3]) != 0, text_value(frame[4]), text_value(frame[5])});
        }
        for (const SqlRow& point : db.query("SELECT point_index, frequency_hz, response_db, passed, reasons, record "
                                            "FROM response_points WHERE run_id = $1 ORDER BY point_index",
                                            {id})) {
            // A NULL response stays an empty optional, distinct from a measured 0 dB, while the
            // frequency column is NOT NULL and its fallback is only formal.
            run.points.push_back({static_cast<std::uint64_t>(integer_value(point[0])), real_value(point[1]).value_or(0),
                                  real_value(point[2]), integer_value(point[3]) != 0, text_value(point[4]),
                                  text_value(point[5])});
        }
        for (const SqlRow& note :
             db.query("SELECT kind, body FROM run_notes WHERE run_id = $1 ORDER BY position", {id})) {
            run.notes.push_back({text_value(note[0]), text_value(note[1])});
        }
        return run;
    }

    bool remove(const std::string& id) override {
        SqlConnection& db = *connection_;
        Transaction transaction(db, Transaction::Kind::Write);
        // Child rows go before the runs row they reference; the other order would break the
        // foreign keys where the database enforces them.
        db.query("DELETE FROM run_notes WHERE run_id = $1", {id});
        db.query("DELETE FROM frames WHERE run_id = $1", {id});
        db.query("DELETE FROM response_points WHERE run_id = $1", {id});
        db.query("DELETE FROM runs WHERE run_id = $1", {id});
        // The runs row is deleted last so that this count is about the run itself, not its
        // children. An unknown id deletes nothing and gives false.
        const bool removed = db.changes() > 0;
        transaction.commit();
        return removed;
    }

    std::vector<std::string> ids() override {
        std::vector<std::string> ids;
        // Oldest first, the reverse of list(); sync_spool delivers in this order.
        for (const SqlRow& row : connection_->query("SELECT run_id FROM runs ORDER BY recorded_at, run_id", {})) {
            ids.push_back(text_value(row[0]));
        }
        return ids;
    }

    const std::string& name() const override { return name_; }

private:
    std::unique_ptr<SqlConnection> connection_;
    std::string name_;
};

}  // namespace

std::unique_ptr<Store> make_sql_store(std::unique_ptr<SqlConnection> connection, std::string name) {
    // Runs before the moves below because it needs both the connection and the name. If it throws,
    // no store is made and the connection is released with the parameter that owns it.
    prepare_schema(*connection, name);
    return std::make_unique<SqlStore>(std::move(connection), std::move(name));
}

}  // namespace toneprobe::store
