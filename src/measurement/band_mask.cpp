#include "band_mask.hpp"

#include <limits>

#include "portable_math.hpp"

namespace toneprobe::measure::detail {

double band_mask(double hz, double f1, double f2) {
    constexpr double kRollOffOctaves = 1.0 / 3.0;
    if (hz >= f1 && hz <= f2) {
        return 1.0;
    }
    const double octaves = hz < f1 ? (hz > 0 ? portable_log2(f1 / hz) : std::numeric_limits<double>::infinity())
                                   : portable_log2(hz / f2);
    // A half-Hann ramp, 0 a third of an octave out, 1 at the band's edge.
    return octaves >= kRollOffOctaves ? 0.0 : 0.5 - 0.5 * cos_turns(0.5 * (1.0 - octaves / kRollOffOctaves));
}

}  // namespace toneprobe::measure::detail
