// Where runs are kept: a SQLite file (the embedded default) or a PostgreSQL
// database shared by the stations of a line.  A run is added whole, in one
// transaction, or not at all, and adding a run whose id is already there
// changes nothing, so delivering a spooled run twice is harmless.
//
// A store carries its schema version: one made by an earlier toneprobe is
// upgraded in place, in one transaction, when opened; one made by a later
// toneprobe is refused.  Every value goes in through bound parameters.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_record.hpp"

namespace toneprobe::store {

// Any failure of a store: one line, naming the store, never a password.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kStoreSchemaVersion = 4;

class Store {
public:
    virtual ~Store() = default;
    // Adds the run in one transaction; false when a run with its id is
    // there already (nothing is changed then).
    virtual bool add(const RunRecord& run) = 0;
    // Newest first.
    virtual std::vector<RunSummary> list(const RunFilter& filter) = 0;
    // The whole run, its frames ordered by index, then channel, its points
    // by index.
    virtual std::optional<RunRecord> load(const std::string& id) = 0;
    // Removes the run and everything of it; false when it was not there.
    virtual bool remove(const std::string& id) = 0;
    // The ids of every run, oldest first.
    virtual std::vector<std::string> ids() = 0;
    // The store as messages name it (a URL without its password).
    virtual const std::string& name() const = 0;
};

enum class OpenMode {
    CreateOrOpen,  // a missing SQLite file is made
    OpenExisting,  // a missing SQLite file is an error
};

// `where`: a postgresql:// or postgres:// URL, else the path of a SQLite
// file.  A URL that
// carries a password is refused: libpq takes it from its environment, its
// password file or its service file.
std::unique_ptr<Store> open_store(const std::string& where, OpenMode mode = OpenMode::CreateOrOpen);

bool is_postgresql_location(const std::string& where);

// Throws StoreError for a location that can never work, whatever the
// server says: an empty one, a URL libpq cannot read or one holding a
// password.  open_store checks the same.
void check_location(const std::string& where);

}  // namespace toneprobe::store
