// SQLite: one file, many processes.  WAL lets readers go on while one
// writes; writers queue behind a busy timeout instead of failing.
#pragma once

#include <memory>
#include <string>

#include "sql_connection.hpp"
#include "store.hpp"

namespace toneprobe::store {

// Throws StoreError naming `path` when the file cannot be opened (or, with
// OpenMode::OpenExisting, is missing).
std::unique_ptr<SqlConnection> open_sqlite(const std::string& path, OpenMode mode);

}  // namespace toneprobe::store
