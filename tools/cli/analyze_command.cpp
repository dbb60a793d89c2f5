/*
 * Runs the analysis over a list of inputs, on several threads if asked, and turns the outcomes
 * into one exit status. The plan, the output checks, the optional saver and storer and the report
 * are all set up before a worker starts, and the workers share them through one RunContext. Each
 * worker claims the next unclaimed input and stores its outcome in that input's own slot. After
 * the threads are joined, the outcomes are counted and the report is closed.
 */
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "file_job.hpp"
#include "stdin_interrupt.hpp"
#include "report_fields.hpp"
#include "run_storer.hpp"
#include "sha256.hpp"
#include "test_plan.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// What the run reads: the inputs (standard input among them) and the plan.
InputFiles run_inputs(const AnalyzeOptions& options) {
    // Inputs are recorded by device and inode, so an output path that reaches one of them through
    // a link or another spelling is still recognised. A path that cannot be looked up is left out
    // without an error here.
    InputFiles inputs;
    for (const std::string& input : options.files) {
        inputs.add(input);
    }
    if (!options.planPath.empty()) {
        inputs.add(options.planPath);
    }
    return inputs;
}

// The store the runs go to (--store, else the plan's), when there is one.
std::optional<RunStorer> run_storer(const AnalyzeOptions& options, const AnalysisSettings& settings,
                                    const std::string& planText, const std::vector<std::string>& paths) {
    // The stored copy of the plan and its hash come from the same text in memory, so they agree
    // even if the plan file changes during the run.
    JudgingFacts facts;
    if (!options.planPath.empty()) {
        facts.plan = {display_name(options.planPath), planText, store::sha256_hex(planText)};
    }
    facts.settings = Json(options.judgingArguments).dump();
    return optional_run_storer("analyze", options.store, settings.plan, std::move(facts), paths);
}

}  // namespace

int run_analyze(const AnalyzeOptions& options) {
    AnalysisSettings settings;
    std::string planText;
    if (!options.planPath.empty()) {
        settings.plan = read_test_plan(options.planPath, &planText);
    }
    settings.given = options.given;
    // Refused before the first frame; the picture, written later, is
    // checked again then, as every output is.
    const InputFiles inputs = run_inputs(options);
    if (!options.plotPath.empty() && inputs.holds(options.plotPath)) {
        throw ToolError(
            fmt::format("analyze: --plot {} is an input; it is not overwritten", display_name(options.plotPath)));
    }

    // No file: the built-in test tone, named by an empty path.
    const std::vector<std::string> paths = options.files.empty() ? std::vector<std::string>{""} : options.files;
    std::optional<FailureSaver> saver;
    if (!options.saveDir.empty()) {
        saver.emplace(options.saveDir, options.saveLimit, inputs);
    }
    const bool batch = paths.size() > 1;
    std::optional<RunStorer> storer = run_storer(options, settings, planText, paths);
    std::unique_ptr<RunReport> report = make_run_report(options.output, batch);
    // The storer is declared before the report, so it is destroyed after the report that it
    // wrapped.
    if (storer) {
        report = storer->wrap(std::move(report));
    }
    // One place per input; the opening is written while no worker is running yet.
    OrderedOutput output(paths.size());
    output.write_direct(report->begin());

    const RunContext context{options, settings, inputs, *report, output, saver ? &*saver : nullptr, batch,
                             storer ? &*storer : nullptr};
    std::optional<StdinInterrupt> interrupt;
    if (std::find(paths.begin(), paths.end(), "-") != paths.end()) {
        interrupt.emplace();
    }
    // Sized before the threads start, so each worker writes a different element and no lock is
    // needed.
    std::vector<FileOutcome> outcomes(paths.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands every index to exactly one worker. With 3 paths and 2 workers
        // the claims are 0, 1 and 2, then 3 and 4, which fail the test and end both loops.
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            outcomes[i] = analyse_input(context, i, paths[i]);
        }
    };
    // More workers than inputs would have nothing to do: 8 jobs for 3 files gives 3. The loop
    // below counts from 1 because the calling thread is itself a worker, so one job starts no
    // thread.
    const std::size_t workers = std::min<std::size_t>(options.jobs, paths.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < workers; ++t) {
        threads.emplace_back(work);
    }
    work();
    // The outcomes and the output's state may be read only after this, when no worker can still be
    // writing them.
    for (std::thread& thread : threads) {
        thread.join();
    }

    RunOutcome run;
    run.files = outcomes.size();
    for (const FileOutcome& outcome : outcomes) {
        run.passed += outcome.status == FileStatus::Pass ? 1 : 0;
        run.failed += outcome.status == FileStatus::Fail ? 1 : 0;
        run.errors += outcome.status == FileStatus::Error ? 1 : 0;
    }
    // A failed output overrides the verdicts: the report is not closed, and the status is an error
    // even if every file passed.
    if (output.failed()) {
        return kExitError;  // already reported by the file that met it
    }
    output.write_direct(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
