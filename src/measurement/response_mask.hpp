// A swept response judged against a limit mask: upper and lower curves on
// response_db, limit curves on thd_db and hohd_db, and the polarity.
//
// Curves are (Hz, dB) points in increasing frequency, two or more, read
// between points along a straight line in log frequency; a point of the
// response outside a curve's frequency range is not judged against it.
// An absolute mask judges response_db as it stands; a floating one first
// adds an offset to it: minus its response at reference_hz (read between
// points in log frequency), so that it reads 0 dB there, or the mean over
// the points within fit_hz of the mask's middle ((upper + lower) / 2) minus
// the response, the shift that fits it best into the mask there.  A guarded
// response (silent, clipped, no_sweep) fails for its guards and is judged
// no further.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "reasons.hpp"
#include "response.hpp"

namespace toneprobe::measure {

struct CurvePoint {
    double hz = 0;
    double db = 0;
};

using LimitCurve = std::vector<CurvePoint>;

struct ResponseMask {
    LimitCurve upper;  // response_high above it
    LimitCurve lower;  // response_low below it
    std::optional<double> reference_hz;                 // floating: 0 dB here
    std::optional<std::pair<double, double>> fit_hz;    // floating: best fit over this band
    LimitCurve max_thd_db;                              // thd_curve above it
    LimitCurve max_hohd_db;                             // hohd above it
    std::optional<bool> expect_inverted;                // polarity: when not as expected
};

// One point outside the mask: where, why and by how many dB (above 0).
struct MaskFailure {
    Reason reason;
    double frequency_hz = 0;
    double by_db = 0;
};

struct MaskVerdict {
    ReasonSet reasons;  // empty: passes
    double offset_db = 0;  // added to response_db before the curves judged it
    std::vector<MaskFailure> failures;  // the points out, in point order (polarity is no point's)
};

// Throws std::invalid_argument with one line for a curve of fewer than two
// points, frequencies not above 0 and increasing, a value not finite, both
// reference_hz and fit_hz given, a floating mask without upper and lower
// curves, or a fit band not above 0 and increasing.
void validate_mask(const ResponseMask& mask);

// Reads a validated curve at hz; none outside its range.
std::optional<double> curve_at(const LimitCurve& curve, double hz);

// Judges a response against a validated mask.  Throws std::invalid_argument
// when a floating mask finds no point to normalise at (reference_hz outside
// the response's points, no point within fit_hz).
MaskVerdict judge_response(const SweepResponse& response, const ResponseMask& mask);

}  // namespace toneprobe::measure
