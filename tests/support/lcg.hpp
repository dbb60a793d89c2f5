// Deterministic test data and index arithmetic shared by the tests and the
// fuzz targets (no test framework needed).
#pragma once

#include <cstdint>

namespace toneprobe::test {

// A 32-bit linear congruential generator: the same sequence on every
// platform, so every build tests the same values.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_;
    }
    // Uniform in [-1, 1), exactly representable: the top 24 bits, signed.
    float unit() { return static_cast<float>(static_cast<std::int32_t>(next()) >> 8) / 8388608.0f; }

private:
    std::uint32_t state_;
};

// The index whose `bits` low bits are those of i in reverse order: where a
// decimation-in-frequency transform of 2^bits points leaves bin i.
inline std::uint32_t reverse_bits(std::uint32_t i, std::uint32_t bits) {
    std::uint32_t r = 0;
    for (std::uint32_t bit = 0; bit < bits; ++bit) {
        r |= ((i >> bit) & 1u) << (bits - 1 - bit);
    }
    return r;
}

}  // namespace toneprobe::test
