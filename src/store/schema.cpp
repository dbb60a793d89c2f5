#include "schema.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "schema_sql.hpp"
#include "store.hpp"
#include "transaction.hpp"

namespace toneprobe::store {
namespace {

// upgrades[v - 1] takes a store from version v to v + 1.
constexpr std::array<const char*, kStoreSchemaVersion - 1> kUpgrades = {
    // 1 -> 2: who ran it and on which fixture, the latency, and the notes.
    R"sql(
ALTER TABLE runs ADD COLUMN fixture TEXT;
ALTER TABLE runs ADD COLUMN operator_name TEXT;
ALTER TABLE runs ADD COLUMN latency_ms DOUBLE PRECISION;
CREATE TABLE run_notes (
    run_id TEXT NOT NULL REFERENCES runs (run_id),
    position BIGINT NOT NULL,
    kind TEXT NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (run_id, position));
UPDATE schema_version SET version = 2;
)sql",
    // 2 -> 3: the kept recording and the settings it was judged with, so
    // that a run can be judged again.
    R"sql(
ALTER TABLE runs ADD COLUMN recording_path TEXT;
ALTER TABLE runs ADD COLUMN settings TEXT;
UPDATE schema_version SET version = 3;
)sql",
    // 3 -> 4: a response run's points.
    R"sql(
CREATE TABLE response_points (
    run_id TEXT NOT NULL REFERENCES runs (run_id),
    point_index BIGINT NOT NULL,
    frequency_hz DOUBLE PRECISION NOT NULL,
    response_db DOUBLE PRECISION,
    passed BIGINT NOT NULL,
    reasons TEXT NOT NULL,
    record TEXT NOT NULL,
    PRIMARY KEY (run_id, point_index));
UPDATE schema_version SET version = 4;
)sql",
};

// The store's version; none for an empty database.  Only `locked` (no
// other opener may be making the tables meanwhile) is a runs table without
// a version a foreign one.
std::optional<std::int64_t> stored_version(SqlConnection& connection, const std::string& storeName, bool locked) {
    if (!connection.table_exists("schema_version")) {
        if (locked && connection.table_exists("runs")) {
            throw StoreError(fmt::format("{}: has a runs table but no schema version; not a toneprobe store", storeName));
        }
        return std::nullopt;
    }
    const std::vector<SqlRow> rows = connection.query("SELECT version FROM schema_version", {});
    if (rows.size() != 1 || !std::holds_alternative<std::int64_t>(rows[0][0])) {
        throw StoreError(fmt::format("{}: its schema version is unreadable", storeName));
    }
    return std::get<std::int64_t>(rows[0][0]);
}

void check_not_newer(std::int64_t version, const std::string& storeName) {
    if (version > kStoreSchemaVersion || version < 1) {
        throw StoreError(fmt::format("{}: schema version {} is not one this toneprobe knows (it writes version {}); "
                                     "use the toneprobe that made it, or a later one",
                                     storeName, version, kStoreSchemaVersion));
    }
}

}  // namespace

void prepare_schema(SqlConnection& connection, const std::string& storeName) {
    // Most opens find the store current and change nothing.
    if (const std::optional<std::int64_t> version = stored_version(connection, storeName, false)) {
        check_not_newer(*version, storeName);
        if (*version == kStoreSchemaVersion) {
            return;
        }
    }
    Transaction transaction(connection, Transaction::Kind::SchemaChange);
    const std::optional<std::int64_t> version = stored_version(connection, storeName, true);
    if (!version) {
        connection.execute(kSchemaSql);  // schema.sql: the tables at the current version
    } else {
        check_not_newer(*version, storeName);
        for (std::int64_t from = *version; from < kStoreSchemaVersion; ++from) {
            connection.execute(kUpgrades[static_cast<std::size_t>(from - 1)]);
        }
    }
    transaction.commit();
}

}  // namespace toneprobe::store
