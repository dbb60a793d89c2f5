// FreqCheck and MagnitudeCheck over their whole input ranges, each against a
// plain restatement of its rule:
//   FreqCheck(target, measured): lower = trunc_sat(target * 0.95) and
//     upper = trunc_sat(target * 1.05) in double precision; passes iff
//     lower < measured < upper;
//   MagnitudeCheck(low, high, {c, d, e}): low < c < high, and
//     (d == 0 ? 100000.0f : (float)c / (float)d) > 10000.0f, and
//     (e == 0 || (float)c / (float)e > 10000.0f); *powers is left as it was.
// Values are drawn either freely or next to the rule's edges (the window's
// bounds, the level limits, 10000 times a harmonic), where an off-by-one or
// a wrong comparison would show.
//
// Input: a selector byte, then the 32-bit values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "fuzz_input.hpp"
#include "toneprobe.h"

namespace {

using toneprobe::fuzz::FuzzInput;

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t trunc_sat(double x) {
    if (x >= 4294967296.0) {
        return kMax;
    }
    return x > -1.0 ? static_cast<std::uint32_t>(x) : 0;
}

bool freq_rule(std::uint32_t target, std::uint32_t measured) {
    const std::uint32_t lower = trunc_sat(static_cast<double>(target) * 0.95);
    const std::uint32_t upper = trunc_sat(static_cast<double>(target) * 1.05);
    return lower < measured && measured < upper;
}

bool magnitude_rule(std::uint32_t low, std::uint32_t high, std::uint32_t c, std::uint32_t d,
                    std::uint32_t e) {
    const float second = d == 0 ? 100000.0f : static_cast<float>(c) / static_cast<float>(d);
    return low < c && c < high && second > 10000.0f &&
           (e == 0 || static_cast<float>(c) / static_cast<float>(e) > 10000.0f);
}

// A value within a few of `centre` (wrapping at the ends of the range).
std::uint32_t near(std::uint32_t centre, FuzzInput& in) {
    return centre + static_cast<std::uint32_t>(static_cast<std::int8_t>(in.u8()) % 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t selector = in.u8();
    const bool nearEdges = (selector & 1) != 0;

    const std::uint32_t target = in.u32();
    std::uint32_t measured = in.u32();
    if (nearEdges) {
        const double factor = (selector & 2) != 0 ? 1.05 : 0.95;
        measured = near(trunc_sat(static_cast<double>(target) * factor), in);
    }
    const int freq = FreqCheck(target, measured);
    FUZZ_CHECK(freq == 0 || freq == 1);
    FUZZ_CHECK((freq == 1) == freq_rule(target, measured));

    const std::uint32_t low = in.u32();
    const std::uint32_t high = in.u32();
    std::uint32_t c = in.u32();
    std::uint32_t d = in.u32();
    std::uint32_t e = in.u32();
    if (nearEdges) {
        switch ((selector >> 2) % 4) {
            case 0: c = near(low, in); break;
            case 1: c = near(high, in); break;
            case 2: d = d % 429497u; c = near(d * 10000u, in); break;
            case 3: e = e % 429497u; c = near(e * 10000u, in); break;
        }
        if ((selector & 0x10) != 0) {
            d = 0;
        }
        if ((selector & 0x20) != 0) {
            e = 0;
        }
    }
    const auto powers = std::make_unique<const HarmonicPowers>(HarmonicPowers{c, d, e});
    const int magnitude = MagnitudeCheck(low, high, powers.get());
    FUZZ_CHECK(magnitude == 0 || magnitude == 1);
    FUZZ_CHECK((magnitude == 1) == magnitude_rule(low, high, c, d, e));
    FUZZ_CHECK(powers->fundamental == c && powers->second == d && powers->third == e);
    return 0;
}
