#include "response_recheck.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "command_line.hpp"
#include "display_text.hpp"
#include "report_fields.hpp"
#include "response_judging.hpp"
#include "response_run_record.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// response's options for the recording, from the judging arguments the run
// keeps, read by the same command line that first read them; of them, only
// what judges the recording is used.
ResponseOptions stored_options(const store::RunRecord& run) {
    const Json settings = Json::parse(run.settings.empty() ? std::string("null") : run.settings, nullptr, false);
    if (!settings.is_array() ||
        !std::all_of(settings.begin(), settings.end(), [](const Json& a) { return a.is_string(); })) {
        throw ToolError(fmt::format("recheck: response run {} keeps no settings response can read; it cannot be "
                                    "judged again",
                                    escape_name(run.id)));
    }
    std::vector<std::string> arguments{"toneprobe", "response"};
    for (const Json& argument : settings) {
        arguments.push_back(argument.get<std::string>());
    }
    // Without a stimulus of its own the stored plan names it: a placeholder
    // plan lets the command line take the arguments, and is never read.
    const bool namesStimulus = std::any_of(settings.begin(), settings.end(), [](const Json& a) {
        const std::string text = a.get<std::string>();
        return text.starts_with("--sweep=") || text.starts_with("--steps=");
    });
    if (!namesStimulus) {
        arguments.push_back("--plan=stored-plan");
    }
    arguments.push_back(run.recordingPath);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    CommandLine line = parse_command_line(static_cast<int>(arguments.size()), argv.data());
    if (line.exitStatus || line.command != Command::Response) {
        throw ToolError(fmt::format("recheck: response run {}: this toneprobe does not take its stored settings",
                                    escape_name(run.id)));
    }
    // Only how it is judged: a store changed by hand cannot make recheck
    // write a picture or store a run.
    ResponseOptions judging;
    judging.files = {run.recordingPath};
    judging.open = line.response.open;
    judging.channel = line.response.channel;
    judging.stimulus = line.response.stimulus;
    judging.resolutionPerOctave = line.response.resolutionPerOctave;
    judging.smoothingPerOctave = line.response.smoothingPerOctave;
    judging.minLevelDbfs = line.response.minLevelDbfs;
    return judging;
}

}  // namespace

store::RunRecord response_judged_again(const store::RunRecord& run) {
    const ResponseOptions options = stored_options(run);
    const ResponseJob job = response_job(options, run.planText, run.planName);
    return response_run_record(judge_recording(options, job, run.recordingPath), run.recordedAt);
}

}  // namespace toneprobe::cli
