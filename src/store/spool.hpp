// Runs that could not be stored wait in a spool: a SQLite store of their
// own in a local directory, one per user by default
// ($XDG_STATE_HOME/toneprobe/spool, else ~/.local/state/toneprobe/spool).
// Delivering them (sync) adds each to the real store and removes it from the
// spool only once that store's transaction has committed; a run delivered
// before is recognised by its id and not added again, and a run the store
// refuses waits for the next sync without holding up the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store.hpp"

namespace toneprobe::store {

// The default spool directory; throws StoreError when neither
// XDG_STATE_HOME nor HOME is set.
std::string default_spool_dir();

// The spool's own store file within `dir`.
std::string spool_file(const std::string& dir);

// Keeps `run` in the spool at `dir`, made (mode 0700) when missing.
void spool_run(const std::string& dir, const RunRecord& run);

// A spooled run that could not be delivered, and why.
struct UndeliveredRun {
    std::string id;
    std::string inputName;
    std::string problem;
};

struct SyncCounts {
    std::uint64_t delivered = 0;       // added to the store
    std::uint64_t present = 0;         // were there already (an earlier sync that was cut short)
    std::vector<UndeliveredRun> left;  // still in the spool, oldest first
};

// Delivers every spooled run it can into `target`, oldest first: each one
// delivered leaves the spool, each one the store refuses stays in it and is
// listed in `left`, and the runs after it are still tried.  Throws
// StoreError when the spool itself cannot be read.
SyncCounts sync_spool(const std::string& dir, Store& target);

}  // namespace toneprobe::store
