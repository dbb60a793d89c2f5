#include "run_storer.hpp"

#include <fmt/format.h>

#include "diagnostics.hpp"
#include "display_text.hpp"
#include "report_fields.hpp"
#include "sha256.hpp"
#include "spool.hpp"
#include "tool_error.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

std::string joined_names(measure::ReasonSet reasons) {
    std::string names;
    reasons.for_each([&](measure::Reason reason) {
        if (!names.empty()) {
            names += ' ';
        }
        names += measure::reason_name(reason);
    });
    return names;
}

// Passes everything on to the report it wraps, and collects the input's
// run as the report sees it.
class StoringFileReport final : public FileReport {
public:
    StoringFileReport(std::unique_ptr<FileReport> inner, RunStorer& storer)
        : inner_(std::move(inner)), storer_(storer) {
        run_.recordedAt = store::utc_now();
    }

    void begin(const InputDescription& input) override { inner_->begin(input); }

    void frame(const InputDescription& input, const measure::FrameReport& report) override {
        inner_->frame(input, report);
        run_.frames.push_back({report.channel, report.index, report.start_s, report.judgement.pass(),
                               joined_names(report.judgement.reasons), dump_line(frame_json(input, report))});
    }

    void glitch(const InputDescription& input, const ChannelGlitch& glitch) override { inner_->glitch(input, glitch); }

    void end(const InputDescription& input, const FileOutcome& outcome) override {
        inner_->end(input, outcome);
        run_.inputName = input.name;
        run_.status = status_name(outcome.status);
        run_.reasons = joined_names(outcome.result.verdict.reasons);
        run_.summary = dump_line(file_summary_json(input, outcome));
        if (outcome.live && outcome.live->latencyMs) {
            run_.latencyMs = outcome.live->latencyMs;
        }
        if (outcome.status == FileStatus::Error) {
            run_.notes.push_back({"error", outcome.error});
        }
        for (const std::string& note : outcome.notes) {
            run_.notes.push_back({"note", note});
        }
        // The glitches the file record lists; the summary holds the counts of all.
        if (outcome.result.glitches) {
            for (const ChannelGlitch& glitch : outcome.result.glitches->listed) {
                run_.notes.push_back({"glitch", dump_line(glitch_json(glitch))});
            }
        }
        storer_.keep(input.index, std::move(run_));
    }

private:
    std::unique_ptr<FileReport> inner_;
    RunStorer& storer_;
    store::RunRecord run_;
};

class StoringRunReport final : public RunReport {
public:
    StoringRunReport(std::unique_ptr<RunReport> inner, RunStorer& storer) : inner_(std::move(inner)), storer_(storer) {}
    std::string begin() override { return inner_->begin(); }
    std::unique_ptr<FileReport> file(Write write) override {
        return std::make_unique<StoringFileReport>(inner_->file(std::move(write)), storer_);
    }
    std::string end(const RunOutcome& outcome) override { return inner_->end(outcome); }

private:
    std::unique_ptr<RunReport> inner_;
    RunStorer& storer_;
};

}  // namespace

RunStorer::RunStorer(const std::string& location, const StoreOptions& options, PlanFacts plan,
                     std::vector<std::string> paths)
    : options_(options), location_(location), plan_(std::move(plan)), paths_(std::move(paths)) {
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
    return std::make_unique<StoringRunReport>(std::move(report), *this);
}

void RunStorer::keep(std::size_t index, store::RunRecord run) {
    run.id = store::new_run_id();
    run.unit = escape_name(options_.unit);
    run.station = escape_name(options_.station);
    run.fixture = escape_name(options_.fixture);
    run.operatorName = escape_name(options_.operatorName);
    run.toolVersion = version_string();
    run.recordSchema = kSchemaVersion;
    run.planName = plan_.name;
    run.planText = plan_.text;
    run.planSha256 = plan_.sha256;
    const std::string& path = paths_.at(index);
    if (!path.empty() && path != "-") {
        try {
            run.inputSha256 = store::sha256_of_file(path);
        } catch (const store::StoreError&) {
            run.notes.push_back({"note", "the input could not be read again to hash it"});
        }
    }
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
