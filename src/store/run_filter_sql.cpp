/*
 * Builds the WHERE conditions for a run filter, binding each text value as a parameter in the
 * order its condition is added.
 */
#include "run_filter_sql.hpp"

#include <fmt/format.h>

namespace toneprobe::store {

std::string FilterSql::bind(SqlValue value) {
    parameters.push_back(std::move(value));
    // Counted after the push, so the first value is $1 and a mark always matches its place in the
    // list.
    return fmt::format("${}", parameters.size());
}

FilterSql filter_sql(const RunFilter& filter, const std::string& table) {
    FilterSql sql;
    const std::string column = table + ".";
    if (!filter.unit.empty()) {
        sql.conditions += fmt::format(" AND {}unit = {}", column, sql.bind(filter.unit));
    }
    if (!filter.station.empty()) {
        sql.conditions += fmt::format(" AND {}station = {}", column, sql.bind(filter.station));
    }
    if (!filter.plan.empty()) {
        // Bound once and named twice, so one parameter serves both comparisons.
        const std::string mark = sql.bind(filter.plan);
        sql.conditions += fmt::format(" AND ({0}plan_name = {1} OR {0}plan_sha256 = {1})", column, mark);
    }
    if (!filter.since.empty()) {
        // Times compare as text: "2026-12-25" sorts before "2026-12-25T14:25:27.123Z", so a bare
        // day takes in all of that day.
        sql.conditions += fmt::format(" AND {}recorded_at >= {}", column, sql.bind(filter.since));
    }
    if (filter.failedOnly) {
        sql.conditions += fmt::format(" AND {}passed = 0", column);
    }
    return sql;
}

}  // namespace toneprobe::store
