// ApplyFFT and ApplyFFT256 on arbitrary frames, sample rates and offsets,
// with the frame anywhere in a caller's buffer that is exactly large enough
// (the sample pointer may sit past the frame's start, with a negative
// offset).  Every output lives in a heap block of exactly its documented
// size, so ASan reports a write past any of them.  Properties:
//   - neither entry changes the caller's samples;
//   - ApplyFFT's powers follow the documented rule from its own spectrum
//     (round half away from zero, floor-shift by 12, square and sum modulo
//     2^32), and its peak is the first strongest of bins 1 ... 2047 (0 when
//     all are 0) with secondBin twice that;
//   - ApplyFFT256 picks the first strongest of bins 0 ... 2047: its
//     fundamental power is ApplyFFT's power there, and its bin is ApplyFFT's
//     peak unless bin 0 wins; its frequencies are
//     f = ((float)rate * 2^-12) * (float)k, f + f and f * 3.0f in single
//     precision, each truncated and saturated to uint32_t; its harmonic
//     powers are ApplyFFT's at bins 2k and 3k, or 0 at or above bin 2048;
//   - samples outside the frame change no result, and ApplyFFT's results do
//     not depend on the sample rate.
//
// Input: sample rate (4 bytes), room before and after the frame (2 bytes
// each), where the sample pointer sits (2 bytes), a seed for the samples
// outside the frame (4 bytes), then the frame's samples (2 bytes each;
// missing ones are 0).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_input.hpp"
#include "support/lcg.hpp"
#include "toneprobe.h"

namespace {

using toneprobe::fuzz::FuzzInput;

constexpr std::size_t kFrame = TONEPROBE_FRAME_LENGTH;
constexpr std::size_t kBins = TONEPROBE_REPORTED_BINS;
constexpr std::size_t kMaxRoom = 1024;

template <typename T>
std::unique_ptr<T[]> heap_array(std::size_t n, std::uint8_t fill) {
    std::unique_ptr<T[]> a(new T[n]);
    std::memset(a.get(), fill, n * sizeof(T));
    return a;
}

// The documented power of one bin, restated with double rounding and 64-bit
// integers.  Spectrum parts of a 16-bit frame stay below 2^29 in magnitude.
std::uint32_t documented_power(ComplexFloat bin) {
    const auto part = [](float v) {
        const auto rounded = static_cast<std::int64_t>(std::round(static_cast<double>(v)));
        const std::int64_t floorDiv = rounded >= 0 ? rounded / 4096 : -((-rounded + 4095) / 4096);
        const auto u = static_cast<std::uint64_t>(floorDiv < 0 ? -floorDiv : floorDiv);
        return static_cast<std::uint32_t>(u * u);
    };
    return part(bin.re) + part(bin.im);
}

std::uint32_t truncate_saturate(float x) {
    if (x >= 4294967296.0f) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return x > -1.0f ? static_cast<std::uint32_t>(x) : 0;
}

// Samples outside the frame: a linear congruential sequence from `seed`.
void fill_outside(std::int16_t* buffer, std::size_t size, std::size_t frameStart,
                  std::uint32_t seed) {
    toneprobe::test::Lcg random(seed);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t value = random.next();
        if (i < frameStart || i >= frameStart + kFrame) {
            buffer[i] = static_cast<std::int16_t>(value >> 16);
        }
    }
}

struct Results {
    std::unique_ptr<ComplexFloat[]> spectrum = heap_array<ComplexFloat>(kFrame, 0xa5);
    std::unique_ptr<std::uint32_t[]> power = heap_array<std::uint32_t>(kBins, 0xa5);
    std::unique_ptr<PeakBins> peak = std::make_unique<PeakBins>(PeakBins{0xdeadbeef, 0xdeadbeef});
    std::unique_ptr<HarmonicFreqs> freqs =
        std::make_unique<HarmonicFreqs>(HarmonicFreqs{0xdeadbeef, 0xdeadbeef, 0xdeadbeef});
    std::unique_ptr<HarmonicPowers> powers =
        std::make_unique<HarmonicPowers>(HarmonicPowers{0xdeadbeef, 0xdeadbeef, 0xdeadbeef});
};

bool same_results(const Results& a, const Results& b) {
    return std::memcmp(a.spectrum.get(), b.spectrum.get(), kFrame * sizeof(ComplexFloat)) == 0 &&
           std::memcmp(a.power.get(), b.power.get(), kBins * sizeof(std::uint32_t)) == 0 &&
           std::memcmp(a.peak.get(), b.peak.get(), sizeof(PeakBins)) == 0 &&
           std::memcmp(a.freqs.get(), b.freqs.get(), sizeof(HarmonicFreqs)) == 0 &&
           std::memcmp(a.powers.get(), b.powers.get(), sizeof(HarmonicPowers)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint32_t rate = in.u32();
    const std::size_t before = in.u16() % (kMaxRoom + 1);
    const std::size_t after = in.u16() % (kMaxRoom + 1);
    const std::size_t total = before + kFrame + after;
    // The pointer handed to the library: anywhere in the buffer, the offset
    // making up the difference (negative when the pointer is past the start).
    const std::size_t pointerAt = in.u16() % (total + 1);
    const auto offset = static_cast<std::int32_t>(before) - static_cast<std::int32_t>(pointerAt);
    const std::uint32_t seed = in.u32();

    std::unique_ptr<std::int16_t[]> buffer(new std::int16_t[total]);
    fill_outside(buffer.get(), total, before, seed);
    for (std::size_t n = 0; n < kFrame; ++n) {
        buffer[before + n] = static_cast<std::int16_t>(in.u16());
    }
    const std::vector<std::int16_t> original(buffer.get(), buffer.get() + total);
    const std::int16_t* samples = buffer.get() + pointerAt;

    Results r;
    FUZZ_CHECK(ApplyFFT(rate, samples, offset, r.spectrum.get(), r.peak.get(), r.power.get()) == 1);
    FUZZ_CHECK(ApplyFFT256(rate, samples, offset, r.freqs.get(), r.powers.get()) == 1);
    FUZZ_CHECK(std::memcmp(buffer.get(), original.data(), total * sizeof(std::int16_t)) == 0);

    // ApplyFFT: powers from its own spectrum, and the peak among bins 1 ... 2047.
    const std::uint32_t* power = r.power.get();
    std::uint32_t peakBin = 0;
    std::uint32_t peakPower = 0;
    for (std::uint32_t k = 0; k < kBins; ++k) {
        FUZZ_CHECK(power[k] == documented_power(r.spectrum[k]));
        if (k >= 1 && power[k] > peakPower) {
            peakBin = k;
            peakPower = power[k];
        }
    }
    FUZZ_CHECK(r.peak->fundamentalBin == peakBin);
    FUZZ_CHECK(r.peak->secondBin == 2 * peakBin);

    // ApplyFFT256: bin 0 competes with its own power.
    const std::uint32_t k = power[0] >= peakPower ? 0 : peakBin;
    if (k != 0) {
        FUZZ_CHECK(k == r.peak->fundamentalBin);
    }
    FUZZ_CHECK(r.powers->fundamental == power[k]);
    FUZZ_CHECK(r.powers->second == (2 * k < kBins ? power[2 * k] : 0u));
    FUZZ_CHECK(r.powers->third == (3 * k < kBins ? power[3 * k] : 0u));
    const float f = (static_cast<float>(rate) * 0x1p-12f) * static_cast<float>(k);
    FUZZ_CHECK(r.freqs->fundamental == truncate_saturate(f));
    FUZZ_CHECK(r.freqs->second == truncate_saturate(f + f));
    FUZZ_CHECK(r.freqs->third == truncate_saturate(f * 3.0f));

    // Other samples around the frame, another rate for ApplyFFT: the same bits.
    fill_outside(buffer.get(), total, before, ~seed * 2654435761u);
    Results other;
    ApplyFFT(rate ^ 0x9e3779b9u, samples, offset, other.spectrum.get(), other.peak.get(),
             other.power.get());
    ApplyFFT256(rate, samples, offset, other.freqs.get(), other.powers.get());
    FUZZ_CHECK(same_results(r, other));
    return 0;
}
