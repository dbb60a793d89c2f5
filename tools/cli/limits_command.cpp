// `toneprobe limits`: the golden recordings' responses, a mask derived from
// them by the measurement layer, written as a plan that `response` reads.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "mask_derivation.hpp"
#include "response_plan_writer.hpp"
#include "response_recording.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

// Measures every recording, derives the mask and only then writes, so a recording that fails
// leaves an existing plan file as it was. All goldens are held in memory until the mask is
// derived.
int run_limits(const LimitsOptions& options) {
    const ResponseOptions& recordings = options.recordings;
    InputFiles inputs;
    for (const std::string& file : recordings.files) {
        inputs.add(file);
    }
    if (!recordings.planPath.empty()) {
        inputs.add(recordings.planPath);
    }
    // Checked before any recording is measured. The name - means standard output and can't clash
    // with an input.
    if (options.out != "-" && inputs.holds(options.out)) {
        throw ToolError(fmt::format("limits: -o {} is an input; it is not overwritten", display_name(options.out)));
    }
    const ResponseJob job = response_job(recordings);
    std::vector<measure::SweepResponse> goldens;
    StimulusOptions stimulus;
    for (const std::string& path : recordings.files) {
        const std::string name = display_name(path);
        try {
            RecordingResponse recording = read_recording_response(recordings, job, path, name);
            // A single guarded recording ends the whole run instead of being skipped, because its
            // response would shift the mean and widen the spread the mask is built from. The
            // message lists all its reasons, joined by commas.
            if (!recording.response.guards.empty()) {
                std::string reasons;
                recording.response.guards.for_each([&](measure::Reason reason) {
                    reasons += fmt::format("{}{}", reasons.empty() ? "" : ", ", measure::reason_name(reason));
                });
                throw ToolError(fmt::format("{}: {}: not a golden unit's response", name, reasons));
            }
            // Skipped for the first recording, when `stimulus` still has its defaults. Each later
            // one is compared with its predecessor, which had to match too, so the rate is that of
            // the first.
            if (!goldens.empty() && recording.stimulus.sweep.sample_rate != stimulus.sweep.sample_rate) {
                throw ToolError(fmt::format("{}: {} Hz, and the first recording {} Hz: the goldens must share a rate",
                                            name, recording.stimulus.sweep.sample_rate, stimulus.sweep.sample_rate));
            }
            // The last recording's stimulus is the one written into the plan; of its fields only
            // the sample rate is compared across recordings here.
            stimulus = recording.stimulus;
            goldens.push_back(std::move(recording.response));
        } catch (const sources::SourceError& error) {
            throw ToolError(error.what());
        } catch (const std::invalid_argument& error) {
            throw ToolError(fmt::format("{}: {}", name, error.what()));
        }
    }
    measure::ResponseMask mask;
    try {
        mask = measure::derive_mask(goldens, {.k = options.k, .floor_db = options.floorDb,
                                              .reference_hz = options.referenceHz});
    } catch (const std::invalid_argument& error) {
        // This error concerns the goldens as a set, so it is reported under the command's name and
        // not under a file's.
        throw ToolError(fmt::format("limits: {}", error.what()));
    }
    std::string header = fmt::format(
        "Derived by toneprobe limits from {} golden recording{}: the mean plus and minus max({:g} sigma, {:g} dB)",
        goldens.size(), goldens.size() == 1 ? "" : "s", options.k, options.floorDb);
    for (const std::string& path : recordings.files) {
        header += "\n  " + display_name(path);
    }
    const std::string plan = response_plan_toml(header, stimulus, job.settings, mask);
    if (options.out == "-") {
        // The flush is tested as well, since buffered output may fail only when it is really
        // written, for example on a full disk.
        if (std::fwrite(plan.data(), 1, plan.size(), stdout) != plan.size() || std::fflush(stdout) != 0) {
            throw ToolError("standard output: cannot write the plan");
        }
        // Returns without the summary line, which would otherwise end up in the plan on standard
        // output.
        return kExitPass;
    }
    write_all_bytes(options.out, plan, "plan", inputs);
    std::fputs(fmt::format("{}: a mask of {} points from {} golden recording{}{}\n", display_name(options.out, true),
                           mask.upper.size(), goldens.size(), goldens.size() == 1 ? "" : "s",
                           options.referenceHz ? fmt::format(", floating at {:g} Hz", *options.referenceHz) : "")
                   .c_str(),
               stdout);
    return kExitPass;
}

}  // namespace toneprobe::cli
