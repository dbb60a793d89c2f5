// What a frame is judged against: the guards, always on, and the checks a
// user asks for.  judge_frame turns a measurement into the reasons it fails
// for; no reason means the frame passes.
#pragma once

#include <cstdint>
#include <optional>

#include "frame_measurement.hpp"
#include "reasons.hpp"

namespace toneprobe::measure {

inline constexpr double kDefaultMinLevelDbfs = -60.0;
inline constexpr double kNoToneMarginDb = 15.0;  // no_tone: snr_db below this

// A tolerance on frequency_hz around the expected frequency: in Hz, or in
// percent of the expected frequency.
struct Tolerance {
    double value = 0;
    bool percent = false;
    double hz(double expectedHz) const { return percent ? expectedHz * value / 100.0 : value; }
};

struct Limits {
    // Guards.
    double min_level_dbfs = kDefaultMinLevelDbfs;  // silent: level_dbfs below it
    // Checks, each only when given.
    std::optional<std::uint32_t> expect_hz;  // FreqCheck(expect_hz, library fundamental Hz)
    std::optional<Tolerance> tolerance;      // |frequency_hz - expect_hz| <= tolerance; needs expect_hz
    std::optional<std::uint32_t> low;        // MagnitudeCheck(low, high, library powers);
    std::optional<std::uint32_t> high;       //   both or neither
    std::optional<double> max_thd_db;        // thd_db <= max_thd_db
    std::optional<double> min_snr_db;        // snr_db >= min_snr_db
    std::optional<double> level_min_dbfs;    // level_min_dbfs <= level_dbfs <= level_max_dbfs;
    std::optional<double> level_max_dbfs;    //   both or neither
    bool magnitude() const { return low.has_value() && high.has_value(); }
};

// The library's own verdicts, when asked for.
struct LibraryVerdicts {
    std::optional<bool> freq_check;
    std::optional<bool> magnitude_check;
};

struct Judgement {
    LibraryVerdicts library;
    ReasonSet reasons;  // empty: the frame passes
    bool pass() const { return reasons.empty(); }
};

// Guards first: silent, clipped, invalid_samples, no_tone.  A silent or
// no_tone frame has no tone to judge, so its checks are not evaluated
// (library verdicts stay empty); a clipped frame's checks are, and so are
// those of a frame with invalid samples.  Then each requested check adds its
// reason when it fails.
Judgement judge_frame(const FrameMeasurement& measurement, const Limits& limits);

}  // namespace toneprobe::measure
