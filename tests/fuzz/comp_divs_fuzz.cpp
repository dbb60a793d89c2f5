// comp_divs on arbitrary float bit patterns for z, the divisor and the
// threshold.  With d = divIm * divIm + divRe * divRe in single precision:
//   - it divides exactly when z is not null, d is not NaN, minNorm is not
//     NaN, d != 0 and d > minNorm; it returns 1 then and 0 otherwise;
//   - returning 0 it leaves z bit for bit as it was;
//   - returning 1 it stores ((re dr + im di) / d, (im dr - re di) / d), each
//     operation rounded on its own (the target is compiled like the library,
//     without contraction), compared bit for bit with any NaN equal to any
//     NaN;
//   - it touches nothing but *z (z sits in a heap block of its own size).
//
// Input: z.re, z.im, divRe, divIm, minNorm (4 bytes each), then a byte whose
// low bit asks for a null z.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_input.hpp"
#include "toneprobe.h"

namespace {

using toneprobe::fuzz::FuzzInput;
using toneprobe::fuzz::same_float;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const ComplexFloat original{in.f32(), in.f32()};
    const float dr = in.f32();
    const float di = in.f32();
    const float minNorm = in.f32();
    const bool nullZ = (in.u8() & 1) != 0;

    if (nullZ) {
        FUZZ_CHECK(comp_divs(nullptr, dr, di, minNorm) == 0);
        return 0;
    }

    const auto z = std::make_unique<ComplexFloat>(original);
    const std::int32_t result = comp_divs(z.get(), dr, di, minNorm);

    const float d = di * di + dr * dr;
    const bool divides = !std::isnan(d) && !std::isnan(minNorm) && d != 0.0f && d > minNorm;
    FUZZ_CHECK(result == (divides ? 1 : 0));
    if (result == 0) {
        FUZZ_CHECK(std::memcmp(z.get(), &original, sizeof original) == 0);
    } else {
        const float re = (original.re * dr + original.im * di) / d;
        const float im = (original.im * dr - original.re * di) / d;
        FUZZ_CHECK(same_float(z->re, re) && same_float(z->im, im));
    }
    return 0;
}
