// Pass/fail verdicts on the results of ApplyFFT256.  Pure functions.
#include "conversions.hpp"
#include "toneprobe.h"

namespace {

// A harmonic passes when the fundamental is more than 10000 times (40 dB)
// stronger in single precision; a harmonic of power 0 always passes.
constexpr float kHarmonicRejection = 10000.0f;
constexpr float kRatioWithoutSecondHarmonic = 100000.0f;

}  // namespace

extern "C" std::int32_t FreqCheck(std::uint32_t target, std::uint32_t measured) {
    using toneprobe::analysis::truncate_to_u32_saturating;
    const double exactTarget = target;
    const std::uint32_t upper = truncate_to_u32_saturating(exactTarget * 1.05);
    const std::uint32_t lower = truncate_to_u32_saturating(exactTarget * 0.95);
    return lower < measured && measured < upper ? 1 : 0;
}

extern "C" std::int32_t MagnitudeCheck(std::uint32_t lowLimit, std::uint32_t highLimit,
                                       const HarmonicPowers* powers) {
    const std::uint32_t c = powers->fundamental;
    const std::uint32_t d = powers->second;
    const std::uint32_t e = powers->third;
    const bool levelPasses = lowLimit < c && c < highLimit;
    const float secondRatio =
        d != 0 ? static_cast<float>(c) / static_cast<float>(d) : kRatioWithoutSecondHarmonic;
    const bool secondPasses = secondRatio > kHarmonicRejection;
    const bool thirdPasses =
        e == 0 || static_cast<float>(c) / static_cast<float>(e) > kHarmonicRejection;
    return levelPasses && secondPasses && thirdPasses ? 1 : 0;
}
