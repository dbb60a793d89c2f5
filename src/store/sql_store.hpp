// The store over any SqlConnection: the same statements for SQLite and
// PostgreSQL.
#pragma once

#include <memory>
#include <string>

#include "sql_connection.hpp"
#include "store.hpp"

namespace toneprobe::store {

// Prepares the schema (see prepare_schema) before returning.
std::unique_ptr<Store> make_sql_store(std::unique_ptr<SqlConnection> connection, std::string name);

}  // namespace toneprobe::store
