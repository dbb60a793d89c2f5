/*
 * Runs SQL on a PostgreSQL server through libpq and turns its text results into typed values. A
 * URL is checked for a password before it is used to connect, and the open connection is then
 * owned by one object until that is destroyed. Parameters go out as text and columns come back as
 * text, converted by the type the server reports. A failed statement becomes a StoreError, raised
 * before its result is read.
 */
#include "postgres_connection.hpp"

#include <charconv>

#include <libpq-fe.h>

#include <fmt/format.h>

#include "store.hpp"

namespace toneprobe::store {
namespace {

// The type ids of pg_type that the store's columns have.
constexpr Oid kInt8 = 20;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat8 = 701;

// libpq's messages may run over several lines; the first says it.
std::string first_line(const char* message) {
    // A null message counts as an empty one, so a caller can pass on what libpq gave without a
    // test of its own.
    std::string text = message != nullptr ? message : "";
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.empty() ? "no message from the server" : text;
}

std::string parameter_text(const SqlValue& value) {
    if (std::holds_alternative<std::int64_t>(value)) {
        return fmt::format("{}", std::get<std::int64_t>(value));
    }
    if (std::holds_alternative<double>(value)) {
        return fmt::format("{}", std::get<double>(value));  // the shortest text that reads back as the same bits
    }
    // What is left must be a string: a null value would make std::get throw, which is why query()
    // handles nulls itself and does not call this for them.
    return std::get<std::string>(value);
}

SqlValue column_value(const PGresult* result, int row, int column) {
    // Asked first because libpq gives an empty string for a NULL too; the empty SqlValue keeps the
    // two apart.
    if (PQgetisnull(result, row, column)) {
        return {};
    }
    const char* text = PQgetvalue(result, row, column);
    const std::size_t length = static_cast<std::size_t>(PQgetlength(result, row, column));
    const Oid type = PQftype(result, column);
    // Only the three types named above become numbers. Another one, numeric for example, comes
    // back as its text, so a query that wants a count from a sum has to cast it to BIGINT.
    if (type == kInt8 || type == kInt4) {
        std::int64_t number = 0;
        std::from_chars(text, text + length, number);
        return number;
    }
    if (type == kFloat8) {
        double number = 0;
        std::from_chars(text, text + length, number);
        return number;
    }
    return std::string(text, length);
}

class PostgresConnection final : public SqlConnection {
public:
    // Takes ownership of the connection, which the destructor closes; copying is deleted because
    // two owners would close it twice.
    PostgresConnection(PGconn* connection, std::string name) : connection_(connection), name_(std::move(name)) {}
    ~PostgresConnection() override { PQfinish(connection_); }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    void execute(const std::string& sql) override {
        const Result result(PQexec(connection_, sql.c_str()), PQclear);
        check(result.get());
    }

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        std::vector<std::string> texts;
        // The pointers in `values` point into these strings. Without the reservation a growing
        // vector would move them, and the pointers taken earlier would dangle by the time the
        // statement is sent.
        texts.reserve(parameters.size());
        std::vector<const char*> values;
        for (const SqlValue& value : parameters) {
            if (std::holds_alternative<std::monostate>(value)) {
                // A null pointer is how libpq is told of an SQL NULL; an empty string would be
                // sent as an empty text.
                values.push_back(nullptr);
            } else {
                texts.push_back(parameter_text(value));
                values.push_back(texts.back().c_str());
            }
        }
        // The server works out the parameter types itself, as none are given, and the last 0 asks
        // for results as text, the form column_value() parses.
        const Result result(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                         values.data(), nullptr, nullptr, 0),
                            PQclear);
        check(result.get());
        const char* changed = PQcmdTuples(result.get());
        // The count comes as text, "3" for three rows, and is empty for a statement that has none,
        // which std::stoll would throw on.
        changes_ = changed[0] == '\0' ? 0 : std::stoll(changed);
        std::vector<SqlRow> rows;
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            SqlRow values_of_row;
            for (int column = 0; column < PQnfields(result.get()); ++column) {
                values_of_row.push_back(column_value(result.get(), row, column));
            }
            rows.push_back(std::move(values_of_row));
        }
        return rows;
    }

    std::int64_t changes() override { return changes_; }

    void begin() override { execute("BEGIN"); }

    void begin_schema_change() override {
        // The lock below is held until its transaction ends, so the transaction must be open
        // first; outside one it would be released as soon as the SELECT finished.
        execute("BEGIN");
        // Stations starting together make the tables once, one at a time.
        execute("SELECT pg_advisory_xact_lock(7236601)");
    }

    bool table_exists(const std::string& table) override {
        // Only the current schema is searched, so a table of the same name in another schema does
        // not count.
        return !query("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = $1",
                      {table})
                    .empty();
    }

private:
    using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

    // Also takes a null result, which libpq returns when it could not make one: its status then
    // reads as a fatal error, and the message comes from the connection instead.
    void check(const PGresult* result) const {
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw StoreError(fmt::format("store {}: {}", name_,
                                         first_line(result != nullptr ? PQresultErrorMessage(result)
                                                                      : PQerrorMessage(connection_))));
        }
    }

    PGconn* connection_;
    std::string name_;
    std::int64_t changes_ = 0;
};

}  // namespace

void check_postgres_url(const std::string& url) {
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &problem);
    if (options == nullptr) {
        // Copied before the message is freed on the next line.
        const std::string text = first_line(problem);
        PQfreemem(problem);
        throw StoreError(fmt::format("store: not a PostgreSQL URL: {}", text));
    }
    bool hasPassword = false;
    // The array ends at an entry with a null keyword. An option the URL does not set has a null
    // value, and an empty password counts as none.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        hasPassword = hasPassword || (std::string_view(option->keyword) == "password" && option->val != nullptr &&
                                      option->val[0] != '\0');
    }
    PQconninfoFree(options);
    if (hasPassword) {
        // The URL is left out of this message, which would otherwise show the password.
        throw StoreError(
            "store: the PostgreSQL URL holds a password; leave it out and give it to libpq instead "
            "(PGPASSWORD, the password file ~/.pgpass or PGPASSFILE, or a service file)");
    }
}

std::unique_ptr<SqlConnection> open_postgres(const std::string& url) {
    // Done before connecting because the errors below quote the whole URL.
    check_postgres_url(url);
    // A server that does not answer is given up on after a while, unless
    // the URL says otherwise (its settings come after, and win).
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", url.c_str(), nullptr};
    // The final 1 makes libpq expand `dbname` as a connection string, so the URL's settings are
    // read from it rather than taken as a database's name.
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr) {
        throw StoreError(fmt::format("store {}: out of memory", url));
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        // The text belongs to the connection, so it is copied before PQfinish. A failed connection
        // must be finished as well, or it leaks.
        const std::string text = first_line(PQerrorMessage(connection));
        PQfinish(connection);
        throw StoreError(fmt::format("store {}: {}", url, text));
    }
    // Notices (such as "table exists, skipping") are not the tool's output.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    return std::make_unique<PostgresConnection>(connection, url);
}

}  // namespace toneprobe::store
