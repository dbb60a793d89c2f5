// `toneprobe response`: each recording fed block by block into the
// measurement layer's sweep analyser, judged against the plan's mask, and
// reported as it is done.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "display_text.hpp"
#include "response_recording.hpp"
#include "response_plot.hpp"
#include "response_report.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// One recording, from opening it to its verdict.  Faults of the input
// become an Error result, their line already on stderr.
ResponseResult judge_recording(const ResponseOptions& options, const ResponseJob& job, const std::string& path) {
    ResponseResult result;
    result.name = display_name(path);
    result.channel = options.channel;
    try {
        result = judged_response(read_recording_response(options, job, path, result.name), job, result.name,
                                 options.channel);
    } catch (const sources::SourceError& error) {
        result.error = error.what();
    } catch (const ToolError& error) {
        result.error = error.what();
    } catch (const std::invalid_argument& error) {
        result.error = fmt::format("{}: {}", result.name, error.what());
    } catch (const std::bad_alloc&) {
        result.error = fmt::format("{}: out of memory", result.name);
    }
    if (result.status == FileStatus::Error) {
        report_error(result.error);
    }
    return result;
}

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
    if (!options.plotPath.empty() && inputs.holds(options.plotPath)) {
        throw ToolError(
            fmt::format("response: --plot {} is an input; it is not overwritten", display_name(options.plotPath)));
    }
    const ResponseJob job = response_job(options);
    const bool batch = options.files.size() > 1;
    const std::unique_ptr<ResponseReport> report = make_response_report(options.output, batch);
    write_stdout(report->begin());
    RunOutcome run;
    for (const std::string& path : options.files) {
        const ResponseResult result = judge_recording(options, job, path);
        ++run.files;
        run.passed += result.status == FileStatus::Pass ? 1 : 0;
        run.failed += result.status == FileStatus::Fail ? 1 : 0;
        run.errors += result.status == FileStatus::Error ? 1 : 0;
        write_stdout(report->file(result));
        if (!options.plotPath.empty() && result.status != FileStatus::Error) {
            write_all_bytes(options.plotPath, response_svg(result, job.mask), "response picture", inputs);
        }
    }
    write_stdout(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
