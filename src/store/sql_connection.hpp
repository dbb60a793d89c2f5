// What the store needs of a database: statements with bound parameters,
// transactions, and the few things in which SQLite and PostgreSQL differ.
// The store's SQL is written once, with $1, $2, ... for its parameters.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace toneprobe::store {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

// An absent string (empty) is NULL.
SqlValue text_or_null(const std::string& text);

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Runs `sql` (no parameters; may hold several statements).
    virtual void execute(const std::string& sql) = 0;
    // Runs one statement with its parameters; returns its rows.
    virtual std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& parameters) = 0;
    // Rows changed by the last statement run through query().
    virtual std::int64_t changes() = 0;
    // A transaction that writes: SQLite takes its write lock at once, so
    // concurrent writers wait in turn instead of failing.
    virtual void begin() = 0;
    // begin(), and no other process changes the schema until it ends.
    virtual void begin_schema_change() = 0;
    virtual bool table_exists(const std::string& table) = 0;
};

}  // namespace toneprobe::store
