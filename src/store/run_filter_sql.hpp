// A RunFilter as SQL: the conditions on the runs table and their bound
// parameters, numbered $1, $2, ... so that a caller appends its own after
// them.
#pragma once

#include <string>
#include <vector>

#include "run_record.hpp"
#include "sql_connection.hpp"

namespace toneprobe::store {

struct FilterSql {
    std::string conditions;  // " AND ..." for each field that filters; empty when none does
    std::vector<SqlValue> parameters;

    // Appends `value` as the next parameter and returns its mark ("$3").
    std::string bind(SqlValue value);
};

// `table`: the name or alias of the runs table the conditions refer to
// ("runs", "r").  The filter's limit is left to the caller.
FilterSql filter_sql(const RunFilter& filter, const std::string& table);

}  // namespace toneprobe::store
