/*
 * Completes the record of each judged input and hands it to the store, or to the spool when the
 * store did not open or refuses the record. While an input is read, tap() leaves a hasher under
 * its index, or recorded() leaves its bytes there. When the run ends, the report made by wrap()
 * calls keep(), which adds who, where and what plan, has keep_input() take out what was left under
 * that index, and then stores the record. The two maps and the store are shared between inputs and
 * used under one mutex.
 */
#include "run_storer.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "diagnostics.hpp"
#include "display_text.hpp"
#include "recording_keeper.hpp"
#include "run_collector.hpp"
#include "sha256.hpp"
#include "spool.hpp"
#include "tool_error.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

// A run's frames held in memory at most (about 0.7 kB each, those of some
// 87 s of one channel at 48 kHz): a longer input's earlier ones wait in a
// temporary file.
constexpr std::size_t kFramesHeld = 1024;

// Standard input, and a pipe or a character device named as a path (a
// FIFO, /dev/stdin): read once, so neither hashed after the analysis nor
// kept (opening a FIFO again would wait for a writer that never comes).
bool read_once(const std::string& path) {
    if (path == "-") {
        return true;
    }
    // With an error_code, status() reports a failure instead of throwing. A path that can't be
    // examined therefore counts as an ordinary file, and the later attempt to hash it leaves the
    // note.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && (std::filesystem::is_fifo(status) || std::filesystem::is_character_file(status) ||
                      std::filesystem::is_socket(status));
}

}  // namespace

// Only a reference to `options` is kept, so the caller's StoreOptions must outlive the storer.
RunStorer::RunStorer(std::string command, const std::string& location, const StoreOptions& options,
                     JudgingFacts facts, std::vector<std::string> paths)
    : command_(std::move(command)),
      options_(options),
      location_(location),
      facts_(std::move(facts)),
      paths_(std::move(paths)) {
    // The two steps fail differently on purpose: a location that can't be used ends the command
    // here, while a failed open leaves store_ null and its reason in openProblem_, which keep()
    // passes on for each run it spools.
    try {
        store::check_location(location_);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("{}: {}", command_, escape_name(error.what())));
    }
    try {
        store_ = store::open_store(location_);
    } catch (const store::StoreError& error) {
        openProblem_ = error.what();
    }
}

// The callback holds `this`, so the storer must outlive the report returned here.
std::unique_ptr<RunReport> RunStorer::wrap(std::unique_ptr<RunReport> report) {
    return collecting_report(
        std::move(report), [this](std::size_t index, store::RunRecord run) { keep(index, std::move(run)); },
        kFramesHeld);
}

void RunStorer::keep(std::size_t index, store::RunRecord run) {
    run.id = store::new_run_id();
    run.unit = escape_name(options_.unit);
    run.station = escape_name(options_.station);
    run.fixture = escape_name(options_.fixture);
    run.operatorName = escape_name(options_.operatorName);
    run.toolVersion = version_string();
    run.recordSchema = kSchemaVersion;
    run.planName = facts_.plan.name;
    run.planText = facts_.plan.text;
    run.planSha256 = facts_.plan.sha256;
    run.settings = facts_.settings;
    // Must come before the lock: keep_input() takes the same mutex, which can't be locked twice by
    // one thread. It also keeps the hashing and copying of a large file from holding up other
    // inputs.
    keep_input(index, run);
    const std::lock_guard lock(mutex_);
    if (store_ == nullptr) {
        spool(run, openProblem_);
        return;
    }
    try {
        store_->add(run);
    } catch (const store::StoreError& error) {
        spool(run, error.what());
    }
}

sources::ByteTap RunStorer::tap(std::size_t index) {
    if (read_once(paths_.at(index))) {
        return {};  // read once: not hashed
    }
    // Shared between the map and the returned tap, so the hasher lives on in the tap after
    // keep_input() has taken the map's entry.
    const auto hasher = std::make_shared<InputHasher>();
    {
        const std::lock_guard lock(mutex_);
        hashers_[index] = hasher;
    }
    return [hasher](std::uint64_t offset, std::span<const unsigned char> bytes) { hasher->see(offset, bytes); };
}

void RunStorer::recorded(std::size_t index, std::string bytes) {
    const std::lock_guard lock(mutex_);
    recordings_[index] = std::move(bytes);
}

// Hashes the input, and keeps it when asked.
void RunStorer::keep_input(std::size_t index, store::RunRecord& run) {
    std::optional<std::string> bytes;
    std::shared_ptr<InputHasher> hasher;
    {
        const std::lock_guard lock(mutex_);
        // extract() empties the slot, so a recording's memory is released when this call returns
        // instead of staying until the storer goes.
        if (auto recording = recordings_.extract(index)) {
            bytes = std::move(recording.mapped());
        }
        if (auto tapped = hashers_.extract(index)) {
            hasher = std::move(tapped.mapped());
        }
    }
    if (bytes) {
        // Hashed before the attempt to keep it, so the record has its hash even when keeping
        // fails.
        run.inputSha256 = store::sha256_hex(*bytes);
        if (!facts_.keepDir.empty()) {
            try {
                run.recordingPath = keep_recording_bytes(facts_.keepDir, *bytes, ".wav").path;
            } catch (const ToolError& error) {
                report_error(fmt::format("{}: {}: {}", command_, run.inputName, error.what()));
                run.notes.push_back({"note", "its recording was not kept"});
            }
        }
        return;
    }
    const std::string& path = paths_.at(index);
    // An empty path without recorded bytes has nothing to hash or keep, and gets no note.
    if (path.empty()) {
        return;
    }
    if (read_once(path)) {
        if (!facts_.keepDir.empty()) {
            run.notes.push_back({"note", path == "-" ? "standard input is read once: its recording was not kept"
                                                     : "a pipe or a device is read once: its recording was not kept"});
        }
        return;
    }
    try {
        // Without a hasher from tap(), the whole file is hashed from disk.
        run.inputSha256 = hasher ? hasher->finish(path) : store::sha256_of_file(path);
    } catch (const store::StoreError& error) {
        // The kept copy is made with the hash, so a failed hash means no recording either. With a
        // keep directory the run then carries two notes, otherwise just the one about hashing.
        if (!facts_.keepDir.empty()) {
            report_error(
                fmt::format("{}: {}: --keep-recordings: {}", command_, run.inputName, escape_name(error.what())));
            run.notes.push_back({"note", "its recording was not kept"});
        }
        run.notes.push_back({"note", "the input could not be read again to hash it"});
        return;
    }
    if (!facts_.keepDir.empty()) {
        try {
            run.recordingPath = keep_recording(facts_.keepDir, path, run.inputSha256).path;
        } catch (const ToolError& error) {
            report_error(fmt::format("{}: {}: {}", command_, run.inputName, error.what()));
            run.notes.push_back({"note", "its recording was not kept"});
        }
    }
}

// The last resort for a record: a failure here is reported as a loss and not thrown on. keep()
// calls it with the mutex held, so it must not lock again.
void RunStorer::spool(const store::RunRecord& run, const std::string& problem) {
    std::string where;
    try {
        where = options_.spoolDir.empty() ? store::default_spool_dir() : options_.spoolDir;
        store::spool_run(where, run);
    } catch (const store::StoreError& error) {
        report_error(fmt::format("{}: {}: the run was not stored ({}) nor spooled ({}); it is lost", command_,
                                 run.inputName, escape_name(problem), escape_name(error.what())));
        return;
    }
    report_error(fmt::format("{}: {}: the run was not stored ({}); it waits in the spool {} for "
                             "`toneprobe store sync`",
                             command_, run.inputName, escape_name(problem), escape_name(where)));
}

}  // namespace toneprobe::cli

namespace toneprobe::cli {

std::optional<RunStorer> optional_run_storer(const std::string& command, const StoreOptions& given,
                                             const SettingsLayer& plan, JudgingFacts facts,
                                             std::vector<std::string> paths) {
    // The command line wins over the plan, for the store here and for the keep directory below.
    const std::string location = !given.location.empty() ? given.location : plan.store.value_or("");
    if (location.empty()) {
        const bool described = !given.unit.empty() || !given.station.empty() || !given.fixture.empty() ||
                               !given.operatorName.empty() || !given.spoolDir.empty() || !given.keepDir.empty();
        if (described) {
            throw ToolError(fmt::format("{}: --unit, --station, --fixture, --operator, --spool and --keep-recordings "
                                        "go with a store: give --store, or a plan with a store",
                                        command));
        }
        return std::nullopt;
    }
    facts.keepDir = !given.keepDir.empty() ? given.keepDir : plan.keepRecordings.value_or("");
    // Built in place because the mutex member makes a RunStorer impossible to copy or move.
    // `given` is held by reference from here on.
    return std::optional<RunStorer>(std::in_place, command, location, given, std::move(facts), std::move(paths));
}

}  // namespace toneprobe::cli
