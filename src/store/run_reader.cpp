/*
 * Answers a report's questions about the stored runs, letting the database do the grouping,
 * ranking and averaging. Opening checks the location, connects and prepares the schema before a
 * reader is made. Each query starts from the filter's conditions and parameters and binds its own
 * values after them, so the marks in the SQL and the parameter list stay in step. Where a result
 * has several rows to a run, the SQL sorts them together and the loop starts a new record when the
 * id changes.
 */
#include "run_reader.hpp"

#include <fmt/format.h>

#include "postgres_connection.hpp"
#include "run_filter_sql.hpp"
#include "schema.hpp"
#include "sql_values.hpp"
#include "sqlite_connection.hpp"
#include "store.hpp"

namespace toneprobe::store {
namespace {

std::uint64_t count_of(const SqlValue& value) { return static_cast<std::uint64_t>(integer_value(value)); }

class SqlRunReader final : public RunReader {
public:
    // `postgres` must match the kind of connection, since it selects the JSON syntax in
    // number_at().
    SqlRunReader(std::unique_ptr<SqlConnection> connection, bool postgres)
        : db_(std::move(connection)), postgres_(postgres) {}

    Yields yields(const RunFilter& filter) override {
        Yields yields;
        // `key` and `label`: SQL expressions over the runs table.
        const auto grouped = [&](const std::string& key, const std::string& label, const std::string& order) {
            // The label goes through MIN because a group can hold several: a plan stored under two
            // names with one hash gives one row, with the name that sorts first.
            const FilterSql where = filter_sql(filter, "runs");
            std::vector<YieldRow> rows;
            for (const SqlRow& row :
                 db_->query(fmt::format("SELECT {0} AS k, MIN({1}), COUNT(*), CAST(SUM(passed) AS BIGINT) FROM runs "
                                        "WHERE 1 = 1{2} GROUP BY {0} ORDER BY {3}",
                                        key, label, where.conditions, order),
                            where.parameters)) {
                rows.push_back({text_value(row[0]), text_value(row[1]), count_of(row[2]), count_of(row[3])});
            }
            return rows;
        };
        // COALESCE gathers the runs without a plan under the key "". Plans with equally many runs
        // are ordered by key, so the order is the same each time.
        yields.byPlan = grouped("COALESCE(plan_sha256, '')", "COALESCE(plan_name, '')", "COUNT(*) DESC, k");
        yields.byStation = grouped("COALESCE(station, '')", "COALESCE(station, '')", "k");
        yields.byDay = grouped("substr(recorded_at, 1, 10)", "substr(recorded_at, 1, 10)", "k");
        // A run falls on one day only, so the days add up to the totals: 3 passed of 5 and 4 of 4
        // give 7 of 9.
        for (const YieldRow& day : yields.byDay) {
            yields.runs += day.runs;
            yields.passed += day.passed;
        }
        return yields;
    }

    Units units(const RunFilter& filter, std::uint64_t limit) override {
        FilterSql where = filter_sql(filter, "runs");
        // Each unit's runs numbered newest first: number 1 is its latest.
        const std::string ranked = fmt::format(
            "SELECT COALESCE(unit, '') AS unit, status, reasons, recorded_at, COALESCE(station, '') AS station, "
            "run_id, passed, ROW_NUMBER() OVER (PARTITION BY COALESCE(unit, '') ORDER BY recorded_at DESC, "
            "run_id DESC) AS position, COUNT(*) OVER (PARTITION BY COALESCE(unit, '')) AS runs, "
            "SUM(1 - passed) OVER (PARTITION BY COALESCE(unit, '')) AS failed FROM runs WHERE 1 = 1{}",
            where.conditions);
        Units units;
        // Bound after the filter's values: with two of them the limit is $3.
        const std::string limitMark = where.bind(static_cast<std::int64_t>(limit));
        // The totals over every unit, before the limit.
        const std::vector<SqlRow> rows = db_->query(
            fmt::format("SELECT unit, CAST(runs AS BIGINT), CAST(failed AS BIGINT), status, reasons, recorded_at, "
                        "station, run_id, COUNT(*) OVER (), CAST(SUM(1 - passed) OVER () AS BIGINT) FROM ({}) AS ranked "
                        "WHERE position = 1 ORDER BY passed, CASE WHEN failed > 0 THEN 0 ELSE 1 END, "
                        "recorded_at DESC, unit LIMIT {}",
                        ranked, limitMark),
            where.parameters);
        for (const SqlRow& row : rows) {
            units.rows.push_back({text_value(row[0]), count_of(row[1]), count_of(row[2]), text_value(row[3]),
                                  text_value(row[4]), text_value(row[5]), text_value(row[6]), text_value(row[7])});
            // The totals are the same on every row, so overwriting them does no harm. With no
            // rows, as for a limit of 0, both stay 0.
            units.units = count_of(row[8]);
            units.failing = count_of(row[9]);
        }
        return units;
    }

    std::vector<StoredPlan> plans(const RunFilter& filter) override {
        const FilterSql where = filter_sql(filter, "runs");
        std::vector<StoredPlan> plans;
        // Runs without a plan hash are left out here, unlike in yields(). Grouping is by hash
        // alone, so MIN picks one name and one text for each.
        for (const SqlRow& row : db_->query(
                 fmt::format("SELECT plan_sha256, MIN(COALESCE(plan_name, '')), MIN(COALESCE(plan_text, '')), "
                             "COUNT(*) FROM runs WHERE plan_sha256 IS NOT NULL{} GROUP BY plan_sha256 "
                             "ORDER BY COUNT(*) DESC, plan_sha256",
                             where.conditions),
                 where.parameters)) {
            plans.push_back({text_value(row[0]), text_value(row[1]), text_value(row[2]), count_of(row[3])});
        }
        return plans;
    }

    void for_each_run(const RunFilter& filter, const std::vector<std::string>& keys, std::uint64_t pageRuns,
                      const std::function<void(const RunFigures&)>& each) override {
        // Keyset paging: each page starts after the last run of the one
        // before, in (recorded_at, run_id) order; "" is before any run.
        std::string afterAt;
        std::string afterId;
        for (;;) {
            // Built anew for each page, so that the marks start again at $1 and the parameters of
            // the page before are gone.
            FilterSql where = filter_sql(filter, "runs");
            std::string means;
            for (const std::string& key : keys) {
                // One more column and one more parameter for each key. AVG passes over NULLs, so
                // frames without the number do not pull the mean down, and the mean is NULL when
                // no frame has it.
                means += ", AVG(" + number_at(where, key) + ")";
            }
            const std::string at = where.bind(afterAt);
            const std::string id = where.bind(afterId);
            const std::string limit = where.bind(static_cast<std::int64_t>(pageRuns));
            // The limit is inside the subquery, so it counts runs and not joined frame rows, and a
            // run is not cut across pages. After ("T1", "b") the condition admits ("T1", "c") and
            // ("T2", "a") but not ("T1", "a"). The LEFT JOIN keeps a run without frames as one row
            // with a null channel.
            const std::vector<SqlRow> rows = db_->query(
                fmt::format(
                    "SELECT r.run_id, r.recorded_at, COALESCE(r.unit, ''), COALESCE(r.plan_sha256, ''), r.status, "
                    "r.latency_ms, r.glitches, f.channel{4} FROM (SELECT run_id, recorded_at, unit, plan_sha256, "
                    "status, latency_ms, CASE WHEN summary LIKE '%\"glitch_counts\"%' THEN summary END AS glitches "
                    "FROM runs WHERE recorded_at >= {0} AND (recorded_at > {0} OR run_id > {1}){2} "
                    "ORDER BY recorded_at, run_id LIMIT {3}) AS r LEFT JOIN frames AS f ON f.run_id = r.run_id "
                    "GROUP BY r.recorded_at, r.run_id, r.unit, r.plan_sha256, r.status, r.latency_ms, r.glitches, "
                    "f.channel ORDER BY r.recorded_at, r.run_id, f.channel",
                    at, id, where.conditions, limit, means),
                where.parameters);
            if (rows.empty()) {
                return;
            }
            RunFigures run;
            for (const SqlRow& row : rows) {
                // The rows of a run are adjacent, one for each channel, so a new id means that the
                // run before is complete. The empty id of a fresh `run` marks that there is none
                // yet.
                if (text_value(row[0]) != run.id) {
                    if (!run.id.empty()) {
                        each(run);
                    }
                    run = {text_value(row[0]), text_value(row[1]), text_value(row[2]), text_value(row[3]),
                           text_value(row[4]), real_value(row[5]), text_value(row[6]), {}};
                }
                // A null channel is the LEFT JOIN's row for a run without frames, which is still
                // handed on with no channels.
                if (!std::holds_alternative<std::monostate>(row[7])) {
                    ChannelMeans channel{static_cast<unsigned>(integer_value(row[7])), {}};
                    for (std::size_t i = 0; i < keys.size(); ++i) {
                        // Columns 0 to 7 are the fixed ones; the mean for the first key is in
                        // column 8, the second in 9, in the order of `keys`.
                        channel.means.push_back(real_value(row[8 + i]));
                    }
                    run.channels.push_back(std::move(channel));
                }
            }
            // The page's last run has no row after it to trigger the call above. `run` is reused,
            // so `each` must copy what it wants to keep.
            each(run);
            // The rows are sorted by time and id, so the last run is the furthest one and the next
            // page starts beyond it.
            afterAt = run.recordedAt;
            afterId = run.id;
        }
    }

    StoredResponses responses(const RunFilter& filter, const std::string& planSha256,
                              std::uint64_t limit) override {
        FilterSql where = filter_sql(filter, "runs");
        // The mark's number follows the order of binding, not the place in the text: with a unit
        // filter the plan is $2, though its condition comes first.
        const std::string plan = where.bind(planSha256);
        const std::string chosen = fmt::format(
            "FROM runs WHERE plan_sha256 = {} AND EXISTS (SELECT 1 FROM response_points AS p WHERE p.run_id = "
            "runs.run_id){}",
            plan, where.conditions);
        StoredResponses responses;
        // Run before the limit is bound, because this statement has no mark for it and PostgreSQL
        // refuses a parameter count that does not match.
        const std::vector<SqlRow> counted = db_->query("SELECT COUNT(*) " + chosen, where.parameters);
        responses.runs = counted.empty() ? 0 : count_of(counted[0][0]);
        const std::string limitMark = where.bind(static_cast<std::int64_t>(limit));
        // The subquery sorts newest first to choose the runs, and the outer query sorts them back
        // to oldest first. A run whose points all lack a response_db is in the count above, and
        // takes up a place in the limit, but yields no rows here.
        const std::vector<SqlRow> rows = db_->query(
            fmt::format("SELECT r.run_id, r.recorded_at, COALESCE(r.unit, ''), r.status, r.summary, p.frequency_hz, "
                        "p.response_db FROM (SELECT run_id, recorded_at, unit, status, summary {} ORDER BY "
                        "recorded_at DESC, run_id DESC LIMIT {}) AS r JOIN response_points AS p ON p.run_id = "
                        "r.run_id WHERE p.response_db IS NOT NULL ORDER BY r.recorded_at, r.run_id, p.point_index",
                        chosen, limitMark),
            where.parameters);
        for (const SqlRow& row : rows) {
            // Points of one run follow each other, so comparing with the last response is enough
            // to tell when another begins.
            if (responses.newest.empty() || responses.newest.back().id != text_value(row[0])) {
                responses.newest.push_back(
                    {text_value(row[0]), text_value(row[1]), text_value(row[2]), text_value(row[3]), text_value(row[4]), {}});
            }
            responses.newest.back().points.emplace_back(real_value(row[5]).value_or(0), real_value(row[6]).value_or(0));
        }
        return responses;
    }

private:
    // The number a frame's JSON record holds at `key`, bound in `where`;
    // NULL when it holds none (null, or no such key).  The one place where
    // the two databases' SQL differs.  (SQLite's path goes in whole as the
    // parameter: its connection reads every $ of the statement as a mark.)
    std::string number_at(FilterSql& where, const std::string& key) const {
        // ->> gives text, hence the outer cast to a number. The key is cast to TEXT so that the
        // server takes it as a member's name and not as an array index.
        return postgres_ ? fmt::format("CAST(CAST(f.record AS JSON) ->> CAST({} AS TEXT) AS DOUBLE PRECISION)",
                                       where.bind(key))
                         : fmt::format("json_extract(f.record, {})", where.bind("$." + key));
    }

    std::unique_ptr<SqlConnection> db_;
    bool postgres_;
};

}  // namespace

std::unique_ptr<RunReader> open_run_reader(const std::string& where) {
    check_location(where);
    const bool postgres = is_postgresql_location(where);
    // A SQLite location is opened as an existing store, whereas the PostgreSQL call takes no such
    // choice.
    std::unique_ptr<SqlConnection> connection =
        postgres ? open_postgres(where) : open_sqlite(where, OpenMode::OpenExisting);
    // Must come before the reader is handed out, since its queries rely on the tables and columns
    // being there.
    prepare_schema(*connection, where);
    return std::make_unique<SqlRunReader>(std::move(connection), postgres);
}

}  // namespace toneprobe::store
