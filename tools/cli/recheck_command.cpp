// `toneprobe recheck`: a stored run judged again from its kept recording,
// with the plan and the settings its record keeps, and compared with what
// was stored, figure by figure and bit for bit.
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "file_job.hpp"
#include "report_fields.hpp"
#include "response_recheck.hpp"
#include "response_run_record.hpp"
#include "run_collector.hpp"
#include "run_comparison.hpp"
#include "sha256.hpp"
#include "store.hpp"
#include "stored_arguments.hpp"
#include "test_plan.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::size_t kDifferencesShown = 50;

// A failing store raises StoreError, which is turned into the tool's own error with the command's
// name in front. An unknown id is no exception but an empty optional, so it is tested separately.
// The id, the location and the store's message go through escape_name before they are shown.
store::RunRecord stored_run(const RecheckOptions& options) {
    std::optional<store::RunRecord> run;
    try {
        run = store::open_store(options.location, store::OpenMode::OpenExisting)->load(options.runId);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("recheck: {}", escape_name(error.what())));
    }
    if (!run) {
        throw ToolError(fmt::format("recheck: no run {} in the store {}", escape_name(options.runId),
                                    escape_name(options.location)));
    }
    return *std::move(run);
}

// The kept recording, once its bytes are shown to be the ones judged.
void check_recording(const store::RunRecord& run) {
    if (run.recordingPath.empty()) {
        throw ToolError(fmt::format("recheck: run {} has no kept recording (it was stored without "
                                    "--keep-recordings); it cannot be judged again",
                                    escape_name(run.id)));
    }
    std::string actual;
    try {
        actual = store::sha256_of_file(run.recordingPath);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("recheck: run {}: its kept recording cannot be read: {}", escape_name(run.id),
                                    escape_name(error.what())));
    }
    // Comparing bit for bit only means something on the same input: had the bytes changed,
    // differing figures would say nothing about the judging. A record with an empty hash fails
    // here too.
    if (actual != run.inputSha256) {
        throw ToolError(fmt::format("recheck: run {}: the kept recording {} has SHA-256 {}, not the {} its run "
                                    "recorded; it is not judged",
                                    escape_name(run.id), escape_name(run.recordingPath), actual,
                                    escape_name(run.inputSha256)));
    }
}

// analyze's options for the recording, from the judging arguments the run
// keeps, read by the same command line that first read them; of them, only
// what judges the recording is used.
AnalyzeOptions stored_options(const store::RunRecord& run) {
    CommandLine line = parse_stored(run, "run", "analyze", Command::Analyze,
                                    stored_arguments(run, "run", "analyze", " (it was not stored by analyze)"));
    // Only how it is judged: a store changed by hand cannot make recheck
    // write a picture, save frames or store a run.
    AnalyzeOptions judging;
    // The path comes from the record, not from the parsed arguments, so the file judged is the one
    // whose hash was checked.
    judging.files = {run.recordingPath};
    judging.open = line.analyze.open;
    judging.given = std::move(line.analyze.given);
    judging.glitches = line.analyze.glitches;
    return judging;
}

// Judges the recording as a single input, with settings rebuilt from the record. The new record is
// not a return value of analyse_input: it arrives through the callback given to collecting_report,
// which fills now.
store::RunRecord judged_again(const store::RunRecord& run) {
    const AnalyzeOptions options = stored_options(run);
    AnalysisSettings settings;
    // Empty plan text means the run had no plan, so settings.plan keeps its default.
    if (!run.planText.empty()) {
        settings.plan = parse_test_plan(run.planText, run.planName);
    }
    settings.given = options.given;
    std::optional<store::RunRecord> now;
    // The callback writes to now by reference, so now is declared first and outlives the report.
    const std::unique_ptr<RunReport> report =
        collecting_report(nullptr, [&](std::size_t, store::RunRecord judged) { now = std::move(judged); });
    InputFiles inputs;
    inputs.add(run.recordingPath);
    // One input needs one slot, and slot 0 is the head from the start, so its text is not spooled.
    OrderedOutput output(1);
    const RunContext context{options, settings, inputs, *report, output, nullptr, false, nullptr};
    analyse_input(context, 0, run.recordingPath);
    if (!now) {
        throw ToolError(fmt::format("recheck: run {}: the recording gave no run", escape_name(run.id)));
    }
    return *std::move(now);
}

}  // namespace

// The order matters: the run is loaded, its recording's hash is checked, and only then is it
// judged again and compared. A run that cannot be loaded or whose recording does not match leaves
// by ToolError, before anything is printed.
int run_recheck(const RecheckOptions& options) {
    const store::RunRecord stored = stored_run(options);
    check_recording(stored);
    // The kind of the stored run picks both the judge and what is counted below: points for a
    // response run, frames for others.
    const bool response = is_response_run(stored);
    const store::RunRecord now = response ? response_judged_again(stored) : judged_again(stored);
    const std::vector<Difference> differences = compare_runs(stored, now);
    std::string text;
    if (differences.empty()) {
        const std::size_t count = response ? now.points.size() : now.frames.size();
        text = fmt::format("run {}: the same: {} {}{}, every figure the same bits, verdict {} as stored\n",
                           escape_name(stored.id), count, response ? "point" : "frame", count == 1 ? "" : "s",
                           escape_name(now.status));
    } else {
        text = fmt::format("run {}: different in {} field{} (verdict stored {}, now {}):\n", escape_name(stored.id),
                           differences.size(), differences.size() == 1 ? "" : "s", escape_name(stored.status),
                           escape_name(now.status));
        // With 60 differences, 50 are listed and a last line says "and 10 more"; with exactly 50
        // that line is left out.
        for (std::size_t i = 0; i < differences.size() && i < kDifferencesShown; ++i) {
            text += fmt::format("  {}: stored {}, now {}\n", escape_name(differences[i].field),
                                escape_name(differences[i].stored), escape_name(differences[i].now));
        }
        if (differences.size() > kDifferencesShown) {
            text += fmt::format("  and {} more\n", differences.size() - kDifferencesShown);
        }
    }
    fmt::print("{}", text);
    // The text may still sit in stdout's buffer; without the flush, a full disk could go unnoticed
    // by ferror and the exit status would stand for a report that was not written.
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        throw ToolError("recheck: cannot write to standard output");
    }
    // Tells same from different, not pass from fail: a stored failure that is judged the same
    // again returns kExitPass.
    return differences.empty() ? kExitPass : kExitVerdictFailed;
}

}  // namespace toneprobe::cli
