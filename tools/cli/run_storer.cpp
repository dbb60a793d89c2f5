#include "run_storer.hpp"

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

RunStorer::RunStorer(const std::string& location, const StoreOptions& options, JudgingFacts facts,
                     std::vector<std::string> paths)
    : options_(options), location_(location), facts_(std::move(facts)), paths_(std::move(paths)) {
    try {
        store::check_location(location_);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("analyze: {}", escape_name(error.what())));
    }
    try {
        store_ = store::open_store(location_);
    } catch (const store::StoreError& error) {
        openProblem_ = error.what();
    }
}

std::unique_ptr<RunReport> RunStorer::wrap(std::unique_ptr<RunReport> report) {
    return collecting_report(std::move(report), [this](std::size_t index, store::RunRecord run) {
        keep(index, std::move(run));
    });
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
    keep_input(paths_.at(index), run);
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

// Hashes the input, and keeps it when asked.
void RunStorer::keep_input(const std::string& path, store::RunRecord& run) {
    if (path.empty() || path == "-") {
        if (!facts_.keepDir.empty() && path == "-") {
            run.notes.push_back({"note", "standard input is read once: its recording was not kept"});
        }
        return;
    }
    if (!facts_.keepDir.empty()) {
        try {
            const KeptRecording kept = keep_recording(facts_.keepDir, path);
            run.recordingPath = kept.path;
            run.inputSha256 = kept.sha256;
            return;
        } catch (const ToolError& error) {
            report_error(fmt::format("analyze: {}: {}", run.inputName, error.what()));
            run.notes.push_back({"note", "its recording was not kept"});
        }
    }
    try {
        run.inputSha256 = store::sha256_of_file(path);
    } catch (const store::StoreError&) {
        run.notes.push_back({"note", "the input could not be read again to hash it"});
    }
}

void RunStorer::spool(const store::RunRecord& run, const std::string& problem) {
    std::string where;
    try {
        where = options_.spoolDir.empty() ? store::default_spool_dir() : options_.spoolDir;
        store::spool_run(where, run);
    } catch (const store::StoreError& error) {
        report_error(fmt::format("analyze: {}: the run was not stored ({}) nor spooled ({}); it is lost",
                                 run.inputName, escape_name(problem), escape_name(error.what())));
        return;
    }
    report_error(fmt::format("analyze: {}: the run was not stored ({}); it waits in the spool {} for "
                             "`toneprobe store sync`",
                             run.inputName, escape_name(problem), escape_name(where)));
}

}  // namespace toneprobe::cli
