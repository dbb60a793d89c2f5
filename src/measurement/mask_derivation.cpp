/*
 * Builds a limit mask from several units' sweep responses, working point by point across the
 * units. The responses are first checked to share one grid and one polarity, because everything
 * after that pairs units by point index alone. One offset per unit is then fixed, and at each
 * point the units' values are gathered into a shared scratch vector that a helper reduces to a
 * single limit.
 */
#include "mask_derivation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace toneprobe::measure {
namespace {

// The mean plus (sign) max(k s, floor) of the values.
double limit(const std::vector<double>& values, const MaskDerivation& d, double sign) {
    const double n = static_cast<double>(values.size());
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    const double mean = sum / n;
    double squares = 0;
    for (const double v : values) {
        squares += (v - mean) * (v - mean);
    }
    // A single value would give 0 / 0 here, so its deviation is set to 0 and the floor alone sets
    // the width.
    const double deviation = values.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
    // For 1, 2, 3 with k = 3 and a floor of 1, the mean is 2 and s is 1, giving 5 above and -1
    // below.
    return mean + sign * std::max(d.k * deviation, d.floor_db);
}

// A unit's response at hz, read between its points in log frequency.
double response_at(const SweepResponse& response, double hz) {
    LimitCurve curve;
    for (const ResponsePoint& p : response.points) {
        curve.push_back({p.frequency_hz, p.response_db});
    }
    // A single point is matched only by exact equality; any other frequency is left to curve_at.
    if (curve.size() == 1 && curve[0].hz == hz) {
        return curve[0].db;
    }
    const std::optional<double> at = curve_at(curve, hz);
    if (!at) {
        throw std::invalid_argument("mask derivation: reference_hz lies outside the responses' points");
    }
    return *at;
}

}  // namespace

ResponseMask derive_mask(std::span<const SweepResponse> goldens, const MaskDerivation& d) {
    if (goldens.empty()) {
        throw std::invalid_argument("mask derivation: no responses");
    }
    if (!(std::isfinite(d.k) && d.k >= 0 && std::isfinite(d.floor_db) && d.floor_db >= 0)) {
        throw std::invalid_argument("mask derivation: k and the floor must be finite and 0 or more");
    }
    const std::vector<ResponsePoint>& grid = goldens.front().points;
    for (const SweepResponse& unit : goldens) {
        if (!unit.guards.empty() || unit.points.empty()) {
            throw std::invalid_argument("mask derivation: a response is guarded and has no points");
        }
        const auto sameHz = [](const ResponsePoint& a, const ResponsePoint& b) {
            return a.frequency_hz == b.frequency_hz;
        };
        // The sizes are compared first because std::equal reads as many points from the unit as
        // the grid holds. Frequencies must match exactly, with no rounding allowance.
        if (unit.points.size() != grid.size() || !std::equal(grid.begin(), grid.end(), unit.points.begin(), sameHz)) {
            throw std::invalid_argument("mask derivation: the responses lie on different points");
        }
        if (unit.inverted != goldens.front().inverted) {
            throw std::invalid_argument("mask derivation: the responses are of both polarities");
        }
    }
    std::vector<double> offsets(goldens.size(), 0.0);
    if (d.reference_hz) {
        for (std::size_t u = 0; u < goldens.size(); ++u) {
            // Negated so that it can be added below: a unit reading -42 dB at the reference gets
            // +42, and its -40 dB point becomes 2.
            offsets[u] = -response_at(goldens[u], *d.reference_hz);
        }
    }
    ResponseMask mask;
    mask.reference_hz = d.reference_hz;
    mask.expect_inverted = goldens.front().inverted;
    std::vector<double> values(goldens.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double hz = grid[i].frequency_hz;
        for (std::size_t u = 0; u < goldens.size(); ++u) {
            values[u] = goldens[u].points[i].response_db + offsets[u];
        }
        mask.upper.push_back({hz, limit(values, d, +1)});
        mask.lower.push_back({hz, limit(values, d, -1)});
        // This reuses values, so it has to follow the two response limits above. The distortion
        // figures take no offset, and only an upper limit is made from them.
        for (auto [curve, field] : {std::pair{&mask.max_thd_db, &ResponsePoint::thd_db},
                                    std::pair{&mask.max_hohd_db, &ResponsePoint::hohd_db}}) {
            bool finite = true;
            for (std::size_t u = 0; u < goldens.size(); ++u) {
                values[u] = goldens[u].points[i].*field;
                finite = finite && std::isfinite(values[u]);
            }
            // One unit without a finite figure drops the point from this curve alone; the other
            // curve and the response limits keep it.
            if (finite) {
                curve->push_back({hz, limit(values, d, +1)});
            }
        }
    }
    for (LimitCurve* curve : {&mask.max_thd_db, &mask.max_hohd_db}) {
        // Only the count matters: a curve that is kept may still have gaps where points were
        // dropped.
        if (curve->size() < 2) {
            curve->clear();
        }
    }
    return mask;
}

}  // namespace toneprobe::measure
