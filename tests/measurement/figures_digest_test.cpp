// The figures' bits on fixed frames, reduced to one digest that every build
// (GCC and Clang; x86-64, armv7, arm64) must give.  The frames are made
// from integers and the layer's own cos and sin, so that they are the same
// bits everywhere too.  On a mismatch every frame's figures are printed as
// bits, to set beside another build's.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "figures.hpp"
#include "phasor.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

// Changes only when the figures legitimately do; say why in the commit.
constexpr std::uint64_t kExpectedDigest = 0x654033d3a8a4e2f9ull;

// 64-bit FNV-1a hash: each byte is XORed in before the multiplication, so the result depends on
// the order of the words as well as on their values.
class Digest {
public:
    void add(std::uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            // Bytes are taken lowest first by shifting, not read from memory, so the host's byte
            // order cannot change the digest.
            state_ = (state_ ^ ((word >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    }
    // Hashes the bit pattern, not the numeric value: a difference in the last bit counts, and so
    // does 0.0 against -0.0.
    void add(double value) { add(std::bit_cast<std::uint64_t>(value)); }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

class XorShift {
public:
    // The seed must not be 0: the shifts and XORs would keep the state at 0, and next() would
    // return -range every time.
    explicit XorShift(std::uint32_t seed) : state_(seed) {}
    // Uniform in -range ... range.
    int next(int range) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // With range 300 the remainder is 0 ... 600, so the result is -300 ... 300.
        return static_cast<int>(state_ % static_cast<std::uint32_t>(2 * range + 1)) - range;
    }

private:
    std::uint32_t state_;
};

struct Partial {
    double bin;
    double amplitude;
    // A sine's phase in whole cycles, so 0.25 starts at the crest.
    double turns;  // phase
};

// Sums the partials in the order given, which the bits may depend on because floating-point
// addition rounds, then adds integer noise of up to +-noise per sample.
Frame frame_of(const std::vector<Partial>& partials, int noise = 0, std::uint32_t seed = 1) {
    XorShift random(seed);
    std::vector<double> samples(kFrameLength, 0.0);
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        for (const Partial& p : partials) {
            const double turns = p.bin * static_cast<double>(n) / static_cast<double>(kFrameLength) + p.turns;
            samples[n] += p.amplitude * detail::unit_phasor(turns).sin;
        }
        samples[n] += noise > 0 ? random.next(noise) : 0;
    }
    return quantise(samples);
}

// The order of the frames is part of the digest; their names appear only in the listing.
std::vector<std::pair<std::string, Frame>> reference_frames() {
    std::vector<std::pair<std::string, Frame>> frames;
    frames.emplace_back("tone and a spur 4.27 bins up", frame_of({{85.333, 16000.0, 0.1}, {89.6, 500.0, 0.3}}));
    frames.emplace_back("tone and a spur 1.5 bins down", frame_of({{85.333, 16000.0, 0.1}, {83.8, 3000.0, 0.7}}));
    frames.emplace_back("tone in noise", frame_of({{37.54, 9000.0, 0.2}}, 200, 3));
    // Sidebands of 800 / 16000 = 0.05 each, a quarter turn either way, make 10 % modulation.
    frames.emplace_back("amplitude modulation",
                        frame_of({{85.333, 16000.0, 0.0}, {81.06, 800.0, 0.25}, {89.6, 800.0, -0.25}}));
    frames.emplace_back("low tone and its second harmonic", frame_of({{4.5, 12000.0, 0.4}, {9.0, 120.0, 0.1}}));
    frames.emplace_back("tone near the band's edge", frame_of({{2040.3, 10000.0, 0.6}}));
    frames.emplace_back("hum and a tone", frame_of({{0.85, 12000.0, 0.0}, {85.333, 1000.0, 0.0}}));
    std::vector<Partial> band;
    XorShift random(9);
    // The step of 0.25 is exact in binary, so every build runs the same 35 bins, 81.0 to 89.5.
    for (double bin = 81.0; bin <= 89.6; bin += 0.25) {
        // Braces evaluate left to right, so the amplitude (1 ... 601) is drawn before the phase
        // (-1 ... 1 turns) on every compiler; arguments of a function call have no such fixed
        // order.
        band.push_back({bin, static_cast<double>(random.next(300) + 301), random.next(1000) / 1000.0});
    }
    frames.emplace_back("narrow-band noise", frame_of(band));
    frames.emplace_back("white noise", frame_of({}, 20000, 5));
    Frame square{};
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        // 4096 samples hold 85 periods of 48 and 16 samples more, all positive, so the mean is 64
        // rather than 0.
        square[n] = n % 48 < 24 ? std::int16_t{16384} : std::int16_t{-16384};
    }
    frames.emplace_back("square wave", square);
    frames.emplace_back("constant", constant_frame(1234));
    return frames;
}

TEST(FiguresDigest, SameBitsOnEveryBuild) {
    Digest digest;
    std::string listing;
    for (const auto& [name, frame] : reference_frames()) {
        const Figures f = compute_figures(view(frame), 48000);
        char line[512];
        std::snprintf(line, sizeof line,
                      "%s: dc %016" PRIx64 " level %016" PRIx64 " peak %016" PRIx64 " clipped %u bin %u f %016" PRIx64
                      " counted %u thd %016" PRIx64 " %016" PRIx64 " thdn %016" PRIx64 " snr %016" PRIx64 "\n",
                      name.c_str(), std::bit_cast<std::uint64_t>(f.dc_offset),
                      std::bit_cast<std::uint64_t>(f.level_dbfs),
                      std::bit_cast<std::uint64_t>(f.peak_dbfs), f.clipped_samples, f.fundamental_bin,
                      std::bit_cast<std::uint64_t>(f.frequency_hz), f.harmonics_counted,
                      std::bit_cast<std::uint64_t>(f.thd_db), std::bit_cast<std::uint64_t>(f.thd_percent),
                      std::bit_cast<std::uint64_t>(f.thdn_db), std::bit_cast<std::uint64_t>(f.snr_db));
        listing += line;
        for (const double figure : {f.dc_offset, f.level_dbfs, f.peak_dbfs, f.frequency_hz, f.thd_db, f.thd_percent,
                                    f.thdn_db, f.snr_db}) {
            digest.add(figure);
        }
        // Widened before the shift, which would be undefined on 32 bits: 1 clipped sample and bin
        // 85 give 0x100000055.
        digest.add(std::uint64_t{f.clipped_samples} << 32 | f.fundamental_bin);
        // The explicit type picks the integer overload; a plain unsigned would be ambiguous
        // between the two.
        digest.add(std::uint64_t{f.harmonics_counted});
    }
    EXPECT_EQ(digest.value(), kExpectedDigest) << std::hex << "digest 0x" << digest.value() << "\n" << listing;
}

}  // namespace
}  // namespace toneprobe::measure::test
