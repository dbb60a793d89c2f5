// One input of `analyze` from start to end: open it, judge its frames as
// they stream in, and report them, keeping failing frames and the picture
// when asked.
#pragma once

#include <string>

#include "analysis_settings.hpp"
#include "analyze_options.hpp"
#include "byte_files.hpp"
#include "failure_saver.hpp"
#include "ordered_output.hpp"
#include "report.hpp"
#include "run_storer.hpp"

namespace toneprobe::cli {

// What every input of a run shares.
struct RunContext {
    const AnalyzeOptions& options;
    const AnalysisSettings& settings;
    const InputFiles& inputs;  // the files read, plan included, which no output replaces
    RunReport& report;
    OrderedOutput& output;
    const FailureSaver* saver;  // null without --save-failures
    bool batch;                 // several inputs
    RunStorer* storer;          // null without a store
};

// Analyses input `index`, at `path` ("" for the built-in test tone), and
// writes its part of the report through context.output's slot `index`.
// Never throws for a fault of the input: it becomes an Error outcome, with
// its one line already on stderr.
FileOutcome analyse_input(const RunContext& context, std::size_t index, const std::string& path);

}  // namespace toneprobe::cli
