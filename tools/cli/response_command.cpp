// `toneprobe response`: each recording fed block by block into the
// measurement layer's sweep analyser, judged against the plan's mask, and
// reported as it is done.
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "display_text.hpp"
#include "report_fields.hpp"
#include "response_judging.hpp"
#include "response_plot.hpp"
#include "response_report.hpp"
#include "response_run_record.hpp"
#include "response_storer.hpp"
#include "store.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// Flushes after each piece, so a result can be seen before the next recording is judged, and a
// failed write is an error at once instead of a lost report. Empty text leaves stdout untouched.
void write_stdout(const std::string& text) {
    if (!text.empty() &&
        (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)) {
        throw ToolError("standard output: cannot write the report");
    }
}

}  // namespace

int run_response(const ResponseOptions& options) {
    InputFiles inputs;
    for (const std::string& file : options.files) {
        inputs.add(file);
    }
    if (!options.planPath.empty()) {
        inputs.add(options.planPath);
    }
    // Tested before the job is built or any report begun, so a mistyped --plot cannot cost an
    // input; the plan counts as one too.
    if (!options.plotPath.empty() && inputs.holds(options.plotPath)) {
        throw ToolError(
            fmt::format("response: --plot {} is an input; it is not overwritten", display_name(options.plotPath)));
    }
    const ResponseJob job = response_job(options);
    std::optional<RunStorer> storer = response_storer("response", options, job, options.files);
    const bool batch = options.files.size() > 1;
    const std::unique_ptr<ResponseReport> report = make_response_report(options.output, batch);
    write_stdout(report->begin());
    RunOutcome run;
    for (std::size_t index = 0; index < options.files.size(); ++index) {
        // Taken before judging, so the stored time is when work on the recording began, not when
        // it ended.
        const std::string recordedAt = store::utc_now();
        const ResponseResult result = judge_recording(options, job, options.files[index]);
        ++run.files;
        run.passed += result.status == FileStatus::Pass ? 1 : 0;
        run.failed += result.status == FileStatus::Fail ? 1 : 0;
        run.errors += result.status == FileStatus::Error ? 1 : 0;
        write_stdout(report->file(result));
        // The report goes out first: if writing it to stdout throws, this recording is neither
        // stored nor drawn.
        if (storer) {
            storer->keep(index, response_run_record(result, recordedAt));
        }
        // An Error result has no judged response to draw, though it has been reported and, with a
        // storer, kept by now.
        if (!options.plotPath.empty() && result.status != FileStatus::Error) {
            write_all_bytes(options.plotPath, response_svg(result, job.mask), "response picture", inputs);
        }
    }
    write_stdout(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
