// DIF_FFT over every size from 1 to 4096 points, on arbitrary float bit
// patterns (NaN, infinities, subnormals, signed zeros included):
//   - it writes only the 2^m elements it is given: guard words on both sides
//     stay as they were (and ASan watches the bytes past them);
//   - it is deterministic: the same input transformed twice gives the same
//     bits;
//   - on finite inputs of moderate size (up to 512 points) every bin lies
//     within a stated error bound of a DFT computed in double precision;
//   - a finite constant input c gives N c in bin 0 (exact: every stage only
//     doubles) and zeros in every other bin.
//
// Input: byte 0 picks the size (log2Size = byte % 13), byte 1 the way the
// values are drawn, the rest the values.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "fuzz_input.hpp"
#include "toneprobe.h"

namespace {

using toneprobe::fuzz::FuzzInput;
using toneprobe::fuzz::bits;

constexpr std::uint32_t kMaxStages = 12;
constexpr std::uint32_t kMaxCheckedStages = 9;  // the O(N^2) reference stays cheap
constexpr std::size_t kGuard = 4;               // elements on each side
constexpr std::uint32_t kGuardBits = 0x7fc0dead;  // a quiet NaN no transform writes by chance

enum class Draw : std::uint8_t {
    rawBits,   // every bit pattern, NaNs and infinities included
    scaled,    // small integers times a power of two, subnormal scales included
    constant,  // one value (raw bits) repeated
    count
};

float scaled_value(FuzzInput& in, int exponent) {
    const auto mantissa = static_cast<std::int16_t>(in.u16());
    return std::ldexp(static_cast<float>(mantissa), exponent);
}

void fill(FuzzInput& in, Draw draw, ComplexFloat* x, std::size_t n) {
    switch (draw) {
        case Draw::rawBits:
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = ComplexFloat{in.f32(), in.f32()};
            }
            return;
        case Draw::scaled: {
            // 2^-160 ... 2^95: from deep in the subnormals to far above 1.
            const int exponent = static_cast<int>(in.u8()) - 160;
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = ComplexFloat{scaled_value(in, exponent), scaled_value(in, exponent)};
            }
            return;
        }
        case Draw::constant: {
            const ComplexFloat c{in.f32(), in.f32()};
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = c;
            }
            return;
        }
        case Draw::count:
            break;
    }
}

bool all_finite(const ComplexFloat* x, std::size_t n, float limit) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!(std::fabs(x[i].re) <= limit && std::fabs(x[i].im) <= limit)) {
            return false;
        }
    }
    return true;
}

// |X[k] - DFT(x)[k]| <= bound for every k, with the DFT in double precision
// and exact twiddles.  The bound: the running twiddles of the stage
// recurrence drift by up to about N/8 units in the last place, each of the m
// stages rounds a butterfly by a few units, and values in the subnormal range
// lose up to 2^-149 per operation:
//   bound = sum |x[n]| * 2^-24 * (N/4 + 4 m + 4) + N m 2^-149 * 4.
void check_against_dft(const ComplexFloat* input, const ComplexFloat* output, std::uint32_t m) {
    const std::size_t n = std::size_t{1} << m;
    std::vector<std::complex<double>> twiddle(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
        twiddle[j] = std::complex<double>(std::cos(angle), std::sin(angle));
    }
    double magnitudeSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        magnitudeSum += std::hypot(static_cast<double>(input[i].re), static_cast<double>(input[i].im));
    }
    const double units = static_cast<double>(n) / 4.0 + 4.0 * m + 4.0;
    const double bound = magnitudeSum * std::ldexp(units, -24) +
                         std::ldexp(4.0 * static_cast<double>(n) * m, -149);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += std::complex<double>(input[i].re, input[i].im) * twiddle[(i * k) % n];
        }
        const double error = std::abs(sum - std::complex<double>(output[k].re, output[k].im));
        FUZZ_CHECK(error <= bound);
    }
}

void check_constant(ComplexFloat c, const ComplexFloat* output, std::uint32_t m) {
    const std::size_t n = std::size_t{1} << m;
    // N c in float: a power-of-two scaling, exact unless it overflows.
    const float re = std::ldexp(c.re, static_cast<int>(m));
    const float im = std::ldexp(c.im, static_cast<int>(m));
    if (!std::isfinite(re) || !std::isfinite(im)) {
        return;
    }
    FUZZ_CHECK(bits(output[0].re) == bits(re) && bits(output[0].im) == bits(im));
    for (std::size_t k = 1; k < n; ++k) {
        FUZZ_CHECK(output[k].re == 0.0f && output[k].im == 0.0f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint32_t m = in.u8() % (kMaxStages + 1);
    const auto draw = static_cast<Draw>(in.u8() % static_cast<std::uint8_t>(Draw::count));
    const std::size_t n = std::size_t{1} << m;

    // The transform runs in a heap block of exactly 2^m elements plus the
    // guards, so ASan reports any access beyond the guards too.
    const std::size_t total = n + 2 * kGuard;
    std::unique_ptr<ComplexFloat[]> block(new ComplexFloat[total]);
    ComplexFloat* x = block.get() + kGuard;
    const ComplexFloat guard{std::bit_cast<float>(kGuardBits), std::bit_cast<float>(~kGuardBits)};
    for (std::size_t i = 0; i < total; ++i) {
        block[i] = guard;
    }
    fill(in, draw, x, n);
    const std::vector<ComplexFloat> input(x, x + n);

    DIF_FFT(x, m);
    for (std::size_t i = 0; i < kGuard; ++i) {
        FUZZ_CHECK(std::memcmp(&block[i], &guard, sizeof guard) == 0);
        FUZZ_CHECK(std::memcmp(&block[kGuard + n + i], &guard, sizeof guard) == 0);
    }

    // The same input again gives the same bits.
    std::vector<ComplexFloat> again(input);
    DIF_FFT(again.data(), m);
    FUZZ_CHECK(std::memcmp(again.data(), x, n * sizeof(ComplexFloat)) == 0);

    if (m == 0) {
        FUZZ_CHECK(std::memcmp(x, input.data(), sizeof(ComplexFloat)) == 0);
    }
    if (draw == Draw::constant && all_finite(input.data(), 1, INFINITY)) {
        check_constant(input[0], x, m);
    }
    // 2^100 keeps every partial sum of up to 512 terms far from overflow.
    if (m <= kMaxCheckedStages && all_finite(input.data(), n, 0x1p100f)) {
        check_against_dft(input.data(), x, m);
    }
    return 0;
}
