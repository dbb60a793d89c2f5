/*
 * Checks limit curves, reads them between their points and holds a response's points against them.
 * validate_mask has to come first, since curve_at and judge_response count on positive, strictly
 * rising frequencies and don't test for them again. judge_response settles one offset for the
 * whole response, from a single frequency or a fitted band, before it walks the points and gathers
 * reasons and failures. A limit not asked for is an empty curve, which reads as none and so drops
 * out of the judging.
 */
#include "response_mask.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "portable_math.hpp"

namespace toneprobe::measure {
namespace {

void validate_curve(const LimitCurve& curve, const char* name) {
    if (curve.empty()) {
        return;
    }
    const std::string what = std::string("mask: ") + name;
    if (curve.size() < 2) {
        throw std::invalid_argument(what + " needs two points or more");
    }
    for (std::size_t i = 0; i < curve.size(); ++i) {
        // The comparison is negated so that NaN, for which hz > 0 is false, is refused too.
        if (!(curve[i].hz > 0) || !std::isfinite(curve[i].hz) || !std::isfinite(curve[i].db)) {
            throw std::invalid_argument(what + ": each point needs a frequency above 0 and finite values");
        }
        // Equal neighbours are refused as well: two points at 1000 Hz would make curve_at divide
        // by log(1) = 0.
        if (i > 0 && !(curve[i].hz > curve[i - 1].hz)) {
            throw std::invalid_argument(what + ": the frequencies must increase");
        }
    }
}

// A value of the response's points read at hz between points in log
// frequency; none outside them.
std::optional<double> response_at(const std::vector<ResponsePoint>& points, double hz) {
    LimitCurve curve;
    for (const ResponsePoint& p : points) {
        curve.push_back({p.frequency_hz, p.response_db});
    }
    // curve_at reads none from fewer than two points, so a response of one point is answered here,
    // and only at exactly its own frequency.
    if (curve.size() == 1) {
        return curve[0].hz == hz ? std::optional<double>(curve[0].db) : std::nullopt;
    }
    return curve_at(curve, hz);
}

}  // namespace

void validate_mask(const ResponseMask& mask) {
    validate_curve(mask.upper, "upper");
    validate_curve(mask.lower, "lower");
    validate_curve(mask.max_thd_db, "max_thd_db");
    validate_curve(mask.max_hohd_db, "max_hohd_db");
    // judge_response looks at reference_hz first, so with both given the band would be ignored.
    if (mask.reference_hz && mask.fit_hz) {
        throw std::invalid_argument("mask: give reference_hz or fit_hz, not both");
    }
    if (mask.reference_hz && !(*mask.reference_hz > 0 && std::isfinite(*mask.reference_hz))) {
        throw std::invalid_argument("mask: reference_hz must be above 0");
    }
    if (mask.fit_hz) {
        if (!(mask.fit_hz->first > 0 && mask.fit_hz->second > mask.fit_hz->first &&
              std::isfinite(mask.fit_hz->second))) {
            throw std::invalid_argument("mask: fit_hz must be a band above 0, its lower end first");
        }
        if (mask.upper.empty() || mask.lower.empty()) {
            throw std::invalid_argument("mask: a best-fit mask needs both upper and lower curves");
        }
    }
}

std::optional<double> curve_at(const LimitCurve& curve, double hz) {
    if (curve.size() < 2 || hz < curve.front().hz || hz > curve.back().hz) {
        return std::nullopt;
    }
    std::size_t i = 1;
    // Stops at the first point at or above hz, or at the last one, so i - 1 and i always bound hz;
    // at the first point's own frequency i stays 1 and t is 0.
    while (i + 1 < curve.size() && curve[i].hz < hz) {
        ++i;
    }
    const CurvePoint& a = curve[i - 1];
    const CurvePoint& b = curve[i];
    // The logarithm's base cancels in the ratio. From (100 Hz, 0 dB) to (10000 Hz, -6 dB), 1000 Hz
    // gives t = 0.5 and reads -3 dB.
    const double t = detail::portable_log(hz / a.hz) / detail::portable_log(b.hz / a.hz);
    return a.db + t * (b.db - a.db);
}

MaskVerdict judge_response(const SweepResponse& response, const ResponseMask& mask) {
    MaskVerdict verdict;
    // Has to come before the offset: a guarded response has no points, and a floating mask would
    // throw instead of reporting the guards.
    if (!response.guards.empty()) {
        verdict.reasons = response.guards;
        return verdict;
    }
    if (mask.reference_hz) {
        const std::optional<double> at = response_at(response.points, *mask.reference_hz);
        if (!at) {
            throw std::invalid_argument("mask: reference_hz lies outside the response's points");
        }
        verdict.offset_db = -*at;
    } else if (mask.fit_hz) {
        double sum = 0;
        std::size_t count = 0;
        for (const ResponsePoint& p : response.points) {
            const std::optional<double> upper = curve_at(mask.upper, p.frequency_hz);
            const std::optional<double> lower = curve_at(mask.lower, p.frequency_hz);
            if (p.frequency_hz >= mask.fit_hz->first && p.frequency_hz <= mask.fit_hz->second && upper && lower) {
                // With limits of +3 and -3 dB and a response of -10 dB this point asks for a shift
                // of +10 dB; each counted point weighs the same in the mean.
                sum += 0.5 * (*upper + *lower) - p.response_db;
                ++count;
            }
        }
        if (count == 0) {
            throw std::invalid_argument("mask: no point of the response lies within fit_hz and both curves");
        }
        verdict.offset_db = sum / static_cast<double>(count);
    }
    for (const ResponsePoint& p : response.points) {
        // Only response_db is shifted. The distortion values are already relative to the linear
        // response, so its level doesn't move them.
        const double db = p.response_db + verdict.offset_db;
        const auto fail = [&](Reason reason, double by) {
            verdict.reasons.add(reason);
            verdict.failures.push_back({reason, p.frequency_hz, by});
        };
        if (const std::optional<double> upper = curve_at(mask.upper, p.frequency_hz); upper && db > *upper) {
            fail(Reason::ResponseHigh, db - *upper);
        }
        if (const std::optional<double> lower = curve_at(mask.lower, p.frequency_hz); lower && db < *lower) {
            fail(Reason::ResponseLow, *lower - db);
        }
        if (const std::optional<double> thd = curve_at(mask.max_thd_db, p.frequency_hz); thd && p.thd_db > *thd) {
            fail(Reason::ThdCurve, p.thd_db - *thd);
        }
        if (const std::optional<double> hohd = curve_at(mask.max_hohd_db, p.frequency_hz);
            hohd && p.hohd_db > *hohd) {
            fail(Reason::Hohd, p.hohd_db - *hohd);
        }
    }
    // Presence is tested first, so an expectation of false is still judged while an unset one is
    // not.
    if (mask.expect_inverted && *mask.expect_inverted != response.inverted) {
        verdict.reasons.add(Reason::Polarity);
    }
    return verdict;
}

}  // namespace toneprobe::measure
