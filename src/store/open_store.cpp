/*
 * Turns a location string into an open store, and makes the two values a new run is stamped with,
 * its id and its time. The location is checked before anything is opened, and its prefix alone
 * chooses the connection, PostgreSQL or SQLite; either one is then handed to the same SQL store.
 */
#include <array>
#include <chrono>
#include <random>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "postgres_connection.hpp"
#include "sql_store.hpp"
#include "sqlite_connection.hpp"
#include "store.hpp"

namespace toneprobe::store {

bool is_postgresql_location(const std::string& where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

void check_location(const std::string& where) {
    if (where.empty()) {
        throw StoreError("store: no location given");
    }
    if (is_postgresql_location(where)) {
        check_postgres_url(where);
    }
}

std::unique_ptr<Store> open_store(const std::string& where, OpenMode mode) {
    check_location(where);
    if (is_postgresql_location(where)) {
        return make_sql_store(open_postgres(where), where);
    }
    // The mode counts only on this path; a PostgreSQL location is opened without it.
    return make_sql_store(open_sqlite(where, mode), where);
}

std::string new_run_id() {
    std::random_device device;  // the system's entropy source
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) {
            // Low byte first: the word 0x11223344 fills four places as 44 33 22 11.
            bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups of a UUID.
        id += fmt::format("{}{:02x}", i == 4 || i == 6 || i == 8 || i == 10 ? "-" : "", bytes[i]);
    }
    return id;
}

std::string utc_now() {
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
    // What is left after the whole seconds: 27.045 s gives 45, which the padding below prints as
    // 045.
    const auto millis = (now - seconds).count();
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", seconds, millis);
}

}  // namespace toneprobe::store
