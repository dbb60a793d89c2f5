// A transaction that ends with commit() or, when left without it (an
// exception on the way), rolls back.
#pragma once

#include "sql_connection.hpp"

namespace toneprobe::store {

class Transaction {
public:
    enum class Kind { Write, SchemaChange };

    Transaction(SqlConnection& connection, Kind kind) : connection_(connection) {
        if (kind == Kind::SchemaChange) {
            connection_.begin_schema_change();
        } else {
            connection_.begin();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    ~Transaction() {
        if (open_) {
            try {
                connection_.execute("ROLLBACK");
            } catch (...) {
                // The connection is gone; so is the transaction.
            }
        }
    }

    void commit() {
        connection_.execute("COMMIT");
        open_ = false;
    }

private:
    SqlConnection& connection_;
    bool open_ = true;
};

}  // namespace toneprobe::store
