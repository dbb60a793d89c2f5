// A limit mask derived from the responses of known-good units, as a
// production line sets its limits from a batch of golden samples.
//
// Each unit's response_db is first normalised at reference_hz when one is
// given (minus its response there, read between points in log frequency),
// so that the mask floats as the units' sensitivities do.  Then at every
// point frequency: the mean m and the sample standard deviation s (n - 1 in
// the denominator; 0 for one unit) of the units' values, and the mask
// m + w and m - w with w = max(k s, floor_db).  The THD and HOHD limit
// curves are m + max(k s, floor_db) of thd_db and hohd_db at the points
// where every unit has a finite value; a curve with fewer than two such
// points is left out.  The points must be those of one grid: the same
// stimulus and resolution for every unit.
#pragma once

#include <optional>
#include <span>

#include "response_mask.hpp"

namespace toneprobe::measure {

struct MaskDerivation {
    double k = 3.0;         // standard deviations either side of the mean
    double floor_db = 1.0;  // the least half-width of every curve
    std::optional<double> reference_hz;  // a floating mask, normalised here
};

// Throws std::invalid_argument with one line for no responses, a guarded
// one, responses on different points or of both polarities, a k or floor
// not finite or below 0, or a reference_hz outside the points.
ResponseMask derive_mask(std::span<const SweepResponse> goldens, const MaskDerivation& derivation);

}  // namespace toneprobe::measure
