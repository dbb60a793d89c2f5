// Reading a column's value back whatever type the database gave it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sql_connection.hpp"

namespace toneprobe::store {

// NULL and non-text values read as "".
inline std::string text_value(const SqlValue& value) {
    return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : std::string();
}

// NULL (a SUM over no rows) reads as 0.  PostgreSQL's SUM of a BIGINT is
// NUMERIC: CAST it back to BIGINT in the query.
inline std::int64_t integer_value(const SqlValue& value) {
    return std::holds_alternative<std::int64_t>(value) ? std::get<std::int64_t>(value) : 0;
}

// A REAL that happens to hold a whole number may come back as an integer.
inline std::optional<double> real_value(const SqlValue& value) {
    if (std::holds_alternative<double>(value)) {
        return std::get<double>(value);
    }
    if (std::holds_alternative<std::int64_t>(value)) {
        return static_cast<double>(std::get<std::int64_t>(value));
    }
    return std::nullopt;
}

}  // namespace toneprobe::store
