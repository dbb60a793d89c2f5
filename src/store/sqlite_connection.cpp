#include "sqlite_connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

namespace toneprobe::store {
namespace {

// Long enough for 16 processes writing at once to wait their turn.
constexpr int kBusyTimeoutMs = 30000;

class SqliteConnection final : public SqlConnection {
public:
    SqliteConnection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ~SqliteConnection() override {
        for (const auto& [sql, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void execute(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            fail(text);
        }
    }

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        sqlite3_stmt* statement = prepared(sql);
        // Ready for its next use however this one ends.
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> reset(statement, [](sqlite3_stmt* used) {
            sqlite3_clear_bindings(used);
            return sqlite3_reset(used);
        });
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            bind(statement, static_cast<int>(i + 1), parameters[i]);
        }
        std::vector<SqlRow> rows;
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) {
                break;
            }
            if (step != SQLITE_ROW) {
                fail(sqlite3_errmsg(db_));
            }
            SqlRow row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                row.push_back(column_value(statement, column));
            }
            rows.push_back(std::move(row));
        }
        changes_ = sqlite3_changes64(db_);
        return rows;
    }

    std::int64_t changes() override { return changes_; }

    void begin() override { execute("BEGIN IMMEDIATE"); }
    void begin_schema_change() override { execute("BEGIN IMMEDIATE"); }

    bool table_exists(const std::string& table) override {
        return !query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {table}).empty();
    }

private:
    // The statement of `sql`, prepared once for the connection: a run's
    // frames are added by the hundred with the same one.
    sqlite3_stmt* prepared(const std::string& sql) {
        if (const auto found = statements_.find(sql); found != statements_.end()) {
            return found->second;
        }
        // $N is PostgreSQL's mark; SQLite's numbered one is ?N.
        std::string own = sql;
        for (char& c : own) {
            c = c == '$' ? '?' : c;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, own.c_str(), static_cast<int>(own.size()), &statement, nullptr) != SQLITE_OK) {
            fail(sqlite3_errmsg(db_));
        }
        statements_.emplace(sql, statement);
        return statement;
    }

    // An I/O failure also says what the system said (a full disk, a
    // missing permission).
    [[noreturn]] void fail(const std::string& problem) const {
        const int primary = sqlite3_extended_errcode(db_) & 0xff;
        const int system = sqlite3_system_errno(db_);
        const bool io = primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN;
        throw StoreError(io && system != 0 ? fmt::format("store {}: {}: {}", path_, problem, std::strerror(system))
                                           : fmt::format("store {}: {}", path_, problem));
    }

    void bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
        int result = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(value)) {
            result = sqlite3_bind_null(statement, index);
        } else if (std::holds_alternative<std::int64_t>(value)) {
            result = sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value));
        } else if (std::holds_alternative<double>(value)) {
            result = sqlite3_bind_double(statement, index, std::get<double>(value));
        } else {
            const std::string& text = std::get<std::string>(value);
            // Not copied: the caller's parameters outlive the statement's
            // run, and its bindings are cleared as it ends.
            result = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        if (result != SQLITE_OK) {
            fail(sqlite3_errmsg(db_));
        }
    }

    static SqlValue column_value(sqlite3_stmt* statement, int column) {
        switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER: return std::int64_t{sqlite3_column_int64(statement, column)};
            case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
            case SQLITE_NULL: return {};
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
            }
        }
    }

    sqlite3* db_;
    std::string path_;
    std::int64_t changes_ = 0;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path, OpenMode mode) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == OpenMode::CreateOrOpen ? SQLITE_OPEN_CREATE : 0);
    const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
        const std::string problem = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close_v2(db);
        throw StoreError(fmt::format("store {}: {}", path, problem));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    auto connection = std::make_unique<SqliteConnection>(db, path);
    // WAL is kept in the file: set once, it holds for every later opener.
    // Turning it on takes a lock that SQLite does not wait for through the
    // busy handler, so while another opener holds that lock, try again
    // until the busy timeout; any other failure, or one past the timeout, is
    // reported as every failed statement is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int result = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    while ((result & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    }
    if (result != SQLITE_OK) {
        connection->execute("PRAGMA journal_mode = WAL");
    }
    // In WAL mode a commit is whole or absent either way; NORMAL leaves the
    // fsync to the checkpoint, which the last connection to close runs, so
    // a committed run survives the process dying at once, and a power loss
    // once that checkpoint is done.  (Closing without it was measured: the
    // next opener then rebuilds its index from the whole WAL and copies it
    // all again.)
    connection->execute("PRAGMA synchronous = NORMAL");
    return connection;
}

}  // namespace toneprobe::store
