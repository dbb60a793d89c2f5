// Reduces the outputs of every entry, on a fixed set of inputs, to one
// 64-bit digest and compares it with the expected value given on the
// command line.  Every build of the library, whatever the compiler, flags or
// CPU, must give the same digest: results are defined to the bit.
//
//   toneprobe_golden_digest [EXPECTED_HEX]
//
// It prints a digest per entry (to tell which one changed) and the whole.
// NaNs are hashed as one canonical NaN: CPUs differ in the sign and payload
// of the NaN an invalid operation makes, and no result depends on them.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "toneprobe.h"

namespace {

// Runs every entry on fixed PCM frames and argument grids, and folds each return code and output
// word into a digest per entry, which main then folds into one. Each digest_ function starts a
// fresh hash and seeds its own generators, so a change in one entry leaves the other parts' lines
// alone. The hash depends on order: adding, dropping or reordering an input, an add call or a row
// of parts changes the expected value.
constexpr std::size_t kFrame = TONEPROBE_FRAME_LENGTH;
constexpr std::size_t kBins = TONEPROBE_REPORTED_BINS;

// FNV-1a over the bytes of each word. The nonzero start matters: from a zero state, leading zero
// bytes would leave no trace.
class Digest {
public:
    void add(std::uint32_t word) {
        // Bytes come out by shifting, low one first, so 0x01020304 feeds 04, 03, 02, 01 whatever
        // the CPU's byte order.
        for (int i = 0; i < 4; ++i) {
            state_ = (state_ ^ ((word >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    }
    // Hashes the bits, not the value, so 0.0f and -0.0f count as different results. An int
    // argument would be ambiguous between this overload and the integer one, hence the casts at
    // the calls.
    void add(float value) {
        add(std::isnan(value) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(value));
    }
    void add(ComplexFloat value) {
        add(value.re);
        add(value.im);
    }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

// A xorshift generator kept here because the standard distributions may give different values in
// different libraries. The seed must not be zero: a zero state stays zero for good.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [-1, 1), exactly representable.
    float unit() { return static_cast<float>(static_cast<std::int32_t>(next()) >> 8) / 8388608.0f; }
    // Both ends are included. The span is computed in int, so high - low + 1 must not overflow.
    int in(int low, int high) { return low + static_cast<int>(next() % static_cast<std::uint32_t>(high - low + 1)); }

private:
    std::uint32_t state_;
};

// Clamps before the cast, since converting an out-of-range double to int16_t is undefined. The
// 60000 amplitude tone needs this: its peaks become 32767 and -32768.
std::int16_t clip(double value) {
    return static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, std::round(value))));
}

std::vector<std::vector<std::int16_t>> reference_frames() {
    std::vector<std::vector<std::int16_t>> frames;
    // Calls sample once for each n in ascending order; the random frames rely on that, as each
    // call advances their generator.
    const auto add = [&frames](auto sample) {
        std::vector<std::int16_t> frame(kFrame);
        for (std::size_t n = 0; n < kFrame; ++n) {
            frame[n] = sample(n);
        }
        frames.push_back(frame);
    };
    for (const int level : {0, 1, -1, 32767, -32768}) {  // DC only
        add([level](std::size_t) { return static_cast<std::int16_t>(level); });
    }
    add([](std::size_t n) { return static_cast<std::int16_t>(n == 2048 ? -1 : 0); });   // sum -1
    add([](std::size_t n) { return static_cast<std::int16_t>(n < 10 ? -32768 : 0); });  // DC bin wins
    add([](std::size_t n) { return static_cast<std::int16_t>(n % 2 ? -32768 : 32767); });  // Nyquist
    add([](std::size_t n) { return static_cast<std::int16_t>(n % 64 < 32 ? 30000 : -30000); });  // square
    for (const std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{1000}, std::size_t{2047}}) {
        add([at](std::size_t n) { return static_cast<std::int16_t>(n == at ? 32767 : 0); });
    }
    struct Tone {
        double hz, amplitude, rate;
    };
    // The rate only places the tone in the samples, and is not handed on to the entries: 50 Hz at
    // 8000 repeats every 160 samples.
    for (const Tone t : {Tone{1000, 10000, 48000}, Tone{1000, 60000, 48000}, Tone{15000, 10000, 48000},
                         Tone{16001, 10000, 48000}, Tone{16010, 32767, 48000}, Tone{440, 3000, 44100},
                         Tone{23999, 20000, 48000}, Tone{50, 32767, 8000}, Tone{1234.5, 7, 22050}}) {
        // Rounding to whole samples hides last-bit differences between math libraries' sin, except
        // where a value lies very close to a tie.
        add([t](std::size_t n) {
            return clip(t.amplitude * std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(n) / t.rate));
        });
    }
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        Random random(seed);
        // Seeds 1 and 2 give samples in -1 ... 1, 3 and 4 in -300 ... 300, 5 and 6 the full 16-bit
        // range.
        const int range = seed <= 2 ? 1 : seed <= 4 ? 300 : 32768;
        add([&random, range](std::size_t) {
            // in(-32768, 32768) can return 32768, which int16_t cannot hold; min brings it to
            // 32767.
            return static_cast<std::int16_t>(std::max(-32768, std::min(32767, random.in(-range, range))));
        });
    }
    return frames;
}

std::uint64_t digest_transform() {
    Digest digest;
    for (std::uint32_t log2Size = 0; log2Size <= 12; ++log2Size) {
        const std::size_t size = std::size_t{1} << log2Size;
        // Unit-range values, integers of audio size, and values small enough
        // that products are subnormal (which flush-to-zero would lose).
        for (const float scale : {1.0f, 32768.0f, 1e-36f}) {
            // Seeded again for each scale, so the three runs of a size transform the same draws,
            // differing only in magnitude.
            Random random(1000u + log2Size);
            std::vector<ComplexFloat> data(size);
            for (auto& value : data) {
                // Braces evaluate their items left to right, so re always takes the first draw;
                // function arguments would give no such order.
                value = ComplexFloat{random.unit() * scale, random.unit() * scale};
            }
            DIF_FFT(data.data(), log2Size);
            for (const auto& value : data) {
                digest.add(value);
            }
        }
    }
    return digest.value();
}

std::uint64_t digest_apply_fft(const std::vector<std::vector<std::int16_t>>& frames) {
    Digest digest;
    // Both buffers are reused from frame to frame and hashed whole, so a bin left unwritten would
    // contribute the previous frame's value.
    std::vector<ComplexFloat> spectrum(kFrame);
    std::vector<std::uint32_t> power(kBins);
    for (const auto& frame : frames) {
        PeakBins peak{};
        digest.add(static_cast<std::uint32_t>(
            ApplyFFT(48000, frame.data(), 0, spectrum.data(), &peak, power.data())));
        for (const auto& bin : spectrum) {
            digest.add(bin);
        }
        for (const auto p : power) {
            digest.add(p);
        }
        digest.add(peak.fundamentalBin);
        digest.add(peak.secondBin);
    }
    return digest.value();
}

std::uint64_t digest_apply_fft256(const std::vector<std::vector<std::int16_t>>& frames) {
    Digest digest;
    for (const auto& frame : frames) {
        // 16777215 and 16777217 lie either side of 2^24, above which float skips integers:
        // 16777217 would become 16777216. The last two are the int32_t and uint32_t maxima.
        for (const std::uint32_t rate : {0u, 1u, 8000u, 44100u, 48000u, 96000u, 192000u, 16777215u,
                                         16777217u, 123456789u, 2147483647u, 4294967295u}) {
            // Starting from ones lets the digest tell an output left untouched from one set to
            // zero.
            HarmonicFreqs freqs{1, 1, 1};
            HarmonicPowers powers{1, 1, 1};
            digest.add(static_cast<std::uint32_t>(ApplyFFT256(rate, frame.data(), 0, &freqs, &powers)));
            for (const std::uint32_t word : {freqs.fundamental, freqs.second, freqs.third,
                                             powers.fundamental, powers.second, powers.third}) {
                digest.add(word);
            }
        }
    }
    return digest.value();
}

std::uint64_t digest_freq_check() {
    Digest digest;
    // 4090445043 * 1.05 is about 4294967295.15 and 4090445044 * 1.05 about 4294967296.2, so this
    // pair straddles the point where the upper bound leaves 32 bits.
    std::vector<std::uint32_t> targets = {0, 1, 2, 19, 20, 21, 100, 997, 1000, 1001, 44100, 1000000,
                                          85899345, 2147483647u, 4090445043u, 4090445044u, 4294967295u};
    Random random(77u);
    for (int i = 0; i < 200; ++i) {
        // The shift of 0 to 31 spreads the targets over all magnitudes. The left operand of >> is
        // sequenced first, which fixes the order of the two draws.
        targets.push_back(random.next() >> (random.next() % 32));
    }
    for (const std::uint32_t target : targets) {
        // Measurements around both bounds and the target itself.
        const double anchors[] = {target * 0.95, target * 1.05, static_cast<double>(target)};
        for (const double anchor : anchors) {
            for (int delta = -2; delta <= 2; ++delta) {
                const double measured = std::floor(anchor) + delta;
                // Keeps the cast to uint32_t defined. Target 100 tries 93 ... 97, 103 ... 107 and
                // 98 ... 102; target 0 loses its negative candidates, and 4294967295 all those
                // around its upper bound.
                if (measured >= 0.0 && measured <= 4294967295.0) {
                    digest.add(static_cast<std::uint32_t>(FreqCheck(target, static_cast<std::uint32_t>(measured))));
                }
            }
        }
    }
    return digest.value();
}

std::uint64_t digest_magnitude_check() {
    Digest digest;
    const std::uint32_t fundamentals[] = {0, 1, 999, 1000, 1001, 50000, 50001, 50005, 5407065,
                                          16777216, 16777217, 999999999, 1000000000, 4294967295u};
    const std::uint32_t harmonics[] = {0, 1, 2, 5, 6, 540, 541, 1677, 1678, 429496, 429497, 4294967295u};
    for (const std::uint32_t c : fundamentals) {
        for (const std::uint32_t d : harmonics) {
            for (const std::uint32_t e : harmonics) {
                const HarmonicPowers powers{c, d, e};
                // The fundamentals include values just below, at and just above 1000, and just
                // below and at 1000000000; the second call repeats each triple with the widest
                // pair of limits.
                digest.add(static_cast<std::uint32_t>(MagnitudeCheck(1000, 1000000000, &powers)));
                digest.add(static_cast<std::uint32_t>(MagnitudeCheck(0, 4294967295u, &powers)));
            }
        }
    }
    return digest.value();
}

std::uint64_t digest_complex_division() {
    Digest digest;
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Squared in float, 1e-20f gives a subnormal, 1e-30f gives zero and 1e20f overflows to
    // infinity, so a norm built from these meets each extreme.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -7.25f, 1e-20f, 1e-30f, 1e20f, 3e38f,
                            1.17549435e-38f, 1e-45f, inf, -inf, nan};
    const float thresholds[] = {0.0f, -1.0f, 1.0f, 1e-40f, 0.25f, 9.0f, inf, nan};
    Random random(5u);
    for (const float divRe : values) {
        for (const float divIm : values) {
            for (const float minNorm : thresholds) {
                ComplexFloat z{random.unit() * 10.0f, random.unit() * 10.0f};
                digest.add(static_cast<std::uint32_t>(comp_divs(&z, divRe, divIm, minNorm)));
                // z is hashed whatever comp_divs returned, so its effect on the operand counts in
                // every case.
                digest.add(z);
            }
        }
    }
    for (int i = 0; i < 2000; ++i) {
        ComplexFloat z{random.unit() * 100.0f, random.unit() * 100.0f};
        // Drawn in separate statements because the order of evaluation of function arguments is
        // unspecified; the call below holds a single draw.
        const float divRe = random.unit() * 4.0f;
        const float divIm = random.unit() * 4.0f;
        digest.add(static_cast<std::uint32_t>(comp_divs(&z, divRe, divIm, random.unit())));
        digest.add(z);
    }
    return digest.value();
}

}  // namespace

int main(int argc, char** argv) {
    const auto frames = reference_frames();
    struct Part {
        const char* name;
        std::uint64_t digest;
    };
    const Part parts[] = {{"DIF_FFT", digest_transform()},
                          {"ApplyFFT", digest_apply_fft(frames)},
                          {"ApplyFFT256", digest_apply_fft256(frames)},
                          {"FreqCheck", digest_freq_check()},
                          {"MagnitudeCheck", digest_magnitude_check()},
                          {"comp_divs", digest_complex_division()}};
    Digest whole;
    for (const Part& part : parts) {
        std::printf("%-15s %016" PRIx64 "\n", part.name, part.digest);
        // Low half first, then high half. Names are not hashed, so renaming a row keeps the digest
        // while moving it does not.
        whole.add(static_cast<std::uint32_t>(part.digest));
        whole.add(static_cast<std::uint32_t>(part.digest >> 32));
    }
    // Sixteen hex digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, whole.value());
    std::printf("digest          %s\n", text);
    // Compares text, so the argument must be 16 lowercase digits with leading zeros and no 0x.
    // Without an argument the digests are only printed and the exit code is 0.
    if (argc > 1 && std::strcmp(argv[1], text) != 0) {
        std::printf("MISMATCH: expected %s\n", argv[1]);
        return 1;
    }
    return 0;
}
