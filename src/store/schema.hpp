// The store's tables, and the steps that bring an older store up to date.
#pragma once

#include <string>

#include "sql_connection.hpp"

namespace toneprobe::store {

// Makes the tables in an empty database, or upgrades the tables of an older
// schema version, in one transaction; throws StoreError for a store of a
// newer schema version, naming `storeName`.
void prepare_schema(SqlConnection& connection, const std::string& storeName);

}  // namespace toneprobe::store
