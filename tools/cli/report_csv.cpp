#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "report.hpp"

namespace toneprobe::cli {
namespace {

// A level in dB; "-inf" for a harmonic of power 0, empty when the
// fundamental's power is 0 and no level exists.
std::string db_field(std::optional<double> level) {
    if (!level) {
        return "";
    }
    if (std::isinf(*level)) {
        return "-inf";
    }
    return fmt::format("{:.3f}", *level);
}

const char* verdict_field(bool pass) { return pass ? "pass" : "fail"; }

}  // namespace

std::string csv_report(const Report& report) {
    const Checks& checks = report.analysis.checks;
    std::string out =
        "frame,start_sample,start_seconds,peak_bin,fundamental_hz,fundamental_power,"
        "second_hz,second_power,second_db,third_hz,third_power,third_db";
    if (checks.expectHz) {
        out += ",freq_check";
    }
    if (checks.magnitude()) {
        out += ",magnitude_check";
    }
    out += '\n';
    auto line = std::back_inserter(out);
    for (const FrameResult& frame : report.analysis.frames) {
        fmt::format_to(line, "{},{},{:.6f},{},{},{},{},{},{},{},{},{}", frame.index, frame.start,
                       start_seconds(frame.start, report.input.sampleRate), frame.peakBin, frame.freqs.fundamental,
                       frame.powers.fundamental, frame.freqs.second, frame.powers.second,
                       db_field(level_db(frame.powers.second, frame.powers.fundamental)), frame.freqs.third,
                       frame.powers.third, db_field(level_db(frame.powers.third, frame.powers.fundamental)));
        if (frame.freqPass) {
            fmt::format_to(line, ",{}", verdict_field(*frame.freqPass));
        }
        if (frame.magnitudePass) {
            fmt::format_to(line, ",{}", verdict_field(*frame.magnitudePass));
        }
        out += '\n';
    }
    return out;
}

}  // namespace toneprobe::cli
