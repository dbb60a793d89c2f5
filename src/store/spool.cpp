/*
 * Keeps runs in a local store file and later moves them into a target store. spool_run and
 * sync_spool meet only through that file, whose path spool_file derives from the directory. A run
 * is added to the target first and removed from the spool second, so an interruption between the
 * two leaves a duplicate rather than a loss.
 */
#include "spool.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace toneprobe::store {

std::string default_spool_dir() {
    // A relative XDG_STATE_HOME is passed over in favour of HOME.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::string(state) + "/toneprobe/spool";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/toneprobe/spool";
    }
    throw StoreError("spool: neither XDG_STATE_HOME nor HOME is set; give a spool directory (--spool DIR)");
}

std::string spool_file(const std::string& dir) { return dir + "/runs.sqlite"; }

void spool_run(const std::string& dir, const RunRecord& run) {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        std::filesystem::create_directories(dir, error);
        if (error) {
            throw StoreError(fmt::format("spool {}: {}", dir, error.message()));
        }
        // Only a directory made here gets this mode; an existing one keeps its own.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
    }
    open_store(spool_file(dir))->add(run);
}

SyncCounts sync_spool(const std::string& dir, Store& target) {
    SyncCounts counts;
    std::error_code error;
    if (!std::filesystem::exists(spool_file(dir), error)) {
        return counts;  // nothing was ever spooled there
    }
    const std::unique_ptr<Store> spool = open_store(spool_file(dir), OpenMode::OpenExisting);
    const std::vector<std::string> ids = spool->ids();
    for (const std::string& id : ids) {
        const std::optional<RunRecord> run = spool->load(id);
        if (!run) {
            continue;  // another sync took it meanwhile
        }
        try {
            if (target.add(*run)) {
                ++counts.delivered;
            } else {
                ++counts.present;
            }
        } catch (const StoreError& error) {
            // Skipping the removal below is what keeps the refused run. Only errors from the
            // target are caught here; one from the spool itself ends the sync.
            counts.left.push_back({id, run->inputName, error.what()});
            continue;
        }
        spool->remove(id);
    }
    return counts;
}

}  // namespace toneprobe::store
