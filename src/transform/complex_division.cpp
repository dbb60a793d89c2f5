// In-place complex division with a threshold on the divisor's squared
// magnitude, in single precision with every product and sum rounded alone.
#include <cstdint>

#include "toneprobe.h"

extern "C" std::int32_t comp_divs(ComplexFloat* z, float divRe, float divIm, float minNorm) {
    if (z == nullptr) {
        return 0;
    }
    const float norm = divIm * divIm + divRe * divRe;
    // Refused: a norm at or below the threshold; a zero norm whatever the
    // threshold (a negative one would otherwise let a zero divisor turn z
    // into NaN); and a NaN norm or threshold, which no comparison would stop.
    const bool aboveThreshold = norm > minNorm;
    if (!aboveThreshold || norm == 0.0f) {
        return 0;
    }
    const float re = (z->re * divRe + z->im * divIm) / norm;
    const float im = (z->im * divRe - z->re * divIm) / norm;
    z->re = re;
    z->im = im;
    return 1;
}
