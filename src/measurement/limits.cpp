// Each test is written so that it passes only when its comparison holds:
// a NaN anywhere fails it rather than letting a frame through.
#include "limits.hpp"

#include <cmath>

namespace toneprobe::measure {

Judgement judge_frame(const FrameMeasurement& measurement, const Limits& limits) {
    const Figures& figures = measurement.figures;
    Judgement judgement;
    ReasonSet& reasons = judgement.reasons;

    if (!(figures.level_dbfs >= limits.min_level_dbfs)) {
        reasons.add(Reason::Silent);
    }
    if (figures.clipped_samples > 0) {
        reasons.add(Reason::Clipped);
    }
    if (figures.invalid_samples > 0) {
        reasons.add(Reason::InvalidSamples);
    }
    if (!(figures.snr_db >= kNoToneMarginDb)) {
        reasons.add(Reason::NoTone);
    }
    // Both guards are tested before this return, so a frame can carry several guard reasons at
    // once, and Clipped or InvalidSamples found above stay in the result.
    if (reasons.has(Reason::Silent) || reasons.has(Reason::NoTone)) {
        return judgement;
    }

    // The library check reads the library's fundamental while the tolerance reads frequency_hz, so
    // one can fail without the other. A tolerance without expect_hz is ignored.
    if (limits.expect_hz) {
        const bool pass = FreqCheck(*limits.expect_hz, measurement.library.freqs.fundamental) == 1;
        judgement.library.freq_check = pass;
        if (!pass) {
            reasons.add(Reason::Frequency);
        }
        if (limits.tolerance) {
            const double expected = static_cast<double>(*limits.expect_hz);
            // At 1000 Hz expected and 0.5 percent the allowance is 5 Hz: 1005 still passes, 1005.5
            // does not.
            if (!(std::fabs(figures.frequency_hz - expected) <= limits.tolerance->hz(expected))) {
                reasons.add(Reason::FrequencyTolerance);
            }
        }
    }
    // True only with both bounds set, which is what makes the two dereferences below valid.
    if (limits.magnitude()) {
        const bool pass = MagnitudeCheck(*limits.low, *limits.high, &measurement.library.powers) == 1;
        judgement.library.magnitude_check = pass;
        if (!pass) {
            reasons.add(Reason::Magnitude);
        }
    }
    if (limits.max_thd_db && !(figures.thd_db <= *limits.max_thd_db)) {
        reasons.add(Reason::Thd);
    }
    // Frames under kNoToneMarginDb have already returned, so a minimum of 15 dB or less can never
    // add this reason.
    if (limits.min_snr_db && !(figures.snr_db >= *limits.min_snr_db)) {
        reasons.add(Reason::Snr);
    }
    // The analyser takes the level range whole; either bound alone still holds here.
    if ((limits.level_min_dbfs && !(figures.level_dbfs >= *limits.level_min_dbfs)) ||
        (limits.level_max_dbfs && !(figures.level_dbfs <= *limits.level_max_dbfs))) {
        reasons.add(Reason::Level);
    }
    return judgement;
}

}  // namespace toneprobe::measure
