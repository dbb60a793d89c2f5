// What `toneprobe response` reports: for each recording its response, the
// points of it and the verdict against the mask, the failing points with
// how far out they are; after the last one the run's verdict.  Text, JSON,
// JSON Lines and CSV write the same fields (response_fields.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_format.hpp"
#include "report.hpp"
#include "response_mask.hpp"
#include "stepped_response.hpp"
#include "stimulus_options.hpp"

namespace toneprobe::cli {

// One recording, judged (or not, for an error).
struct ResponseResult {
    std::string name;  // escaped, as messages name it
    unsigned channel = 0;
    std::uint32_t sampleRate = 0;  // 0: the recording could not be opened
    StimulusOptions stimulus;      // what it was judged for, at its rate
    FileStatus status = FileStatus::Error;
    std::string error;  // the one-line message, for Error
    measure::SweepResponse response;
    measure::MaskVerdict verdict;  // reasons: the guards and the mask's checks
    std::vector<measure::SteppedFrame> steps;  // a stepped sine's: each step's frame, judged
    std::vector<std::string> notes;
};

class ResponseReport {
public:
    virtual ~ResponseReport() = default;
    virtual std::string begin() = 0;
    virtual std::string file(const ResponseResult& result) = 0;
    virtual std::string end(const RunOutcome& outcome) = 0;
};

// `batch`: the run has several recordings.
std::unique_ptr<ResponseReport> make_response_report(OutputFormat format, bool batch);

}  // namespace toneprobe::cli
