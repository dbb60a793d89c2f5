#include "response_recheck.hpp"

#include <algorithm>
#include <utility>

#include "response_judging.hpp"
#include "response_run_record.hpp"
#include "stored_arguments.hpp"

namespace toneprobe::cli {
namespace {

// response's options for the recording, from the judging arguments the run
// keeps, read by the same command line that first read them; of them, only
// what judges the recording is used.
ResponseOptions stored_options(const store::RunRecord& run) {
    std::vector<std::string> arguments = stored_arguments(run, "response run", "response", "");
    // Without a stimulus of its own the stored plan names it: a placeholder
    // plan lets the command line take the arguments, and is never read.
    const bool namesStimulus = std::any_of(arguments.begin(), arguments.end(), [](const std::string& text) {
        return text.starts_with("--sweep=") || text.starts_with("--steps=");
    });
    if (!namesStimulus) {
        arguments.push_back("--plan=stored-plan");
    }
    const CommandLine line = parse_stored(run, "response run", "response", Command::Response, std::move(arguments));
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
