// Latency: the maximum-length sequences are what their name says, and
// find_delay finds one in a recording at its known offset, to the sample,
// through gain, noise, inversion and the tone that follows it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "latency.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

constexpr std::uint32_t kRate = 48000;

TEST(MaximumLengthSequence, HasItsPeriodBalanceAndTwoValuedAutocorrelation) {
    for (unsigned order = 10; order <= 18; ++order) {
        SCOPED_TRACE(order);
        const std::vector<std::int16_t> mls = maximum_length_sequence(order, 1);
        const std::size_t period = (std::size_t{1} << order) - 1;
        ASSERT_EQ(mls.size(), period);
        // 2^(order-1) ones and one fewer minus ones.
        EXPECT_EQ(std::accumulate(mls.begin(), mls.end(), std::int64_t{0}), 1);
        // Circular autocorrelation -1 at every lag but 0; checked on the
        // shorter orders (the check is quadratic), where a wrong tap shows.
        if (order <= 12) {
            for (std::size_t lag = 1; lag < period; ++lag) {
                std::int64_t sum = 0;
                for (std::size_t n = 0; n < period; ++n) {
                    sum += mls[n] * mls[(n + lag) % period];
                }
                ASSERT_EQ(sum, -1) << "lag " << lag;
            }
        }
    }
    EXPECT_THROW(maximum_length_sequence(9, 1), std::invalid_argument);
    EXPECT_THROW(maximum_length_sequence(19, 1), std::invalid_argument);
    EXPECT_THROW(maximum_length_sequence(14, 0), std::invalid_argument);
}

// A recording: silence with noise, the sequence scaled by `gain` at
// `offset`, then a loud tone right after it.
std::vector<std::int16_t> recording(const std::vector<std::int16_t>& mls, std::size_t offset, double gain,
                                    double noiseRms, std::uint64_t seed) {
    const std::size_t length = offset + mls.size() + kRate / 4;
    std::vector<double> samples = synthesise({}, kRate, length, noiseRms, seed);
    for (std::size_t n = 0; n < mls.size(); ++n) {
        samples[offset + n] += gain * mls[n];
    }
    const Component tone{1000.0, amplitude_at(-6.0)};
    const std::vector<double> after = synthesise(std::span(&tone, 1), kRate, kRate / 4);
    for (std::size_t n = 0; n < after.size(); ++n) {
        samples[offset + mls.size() + n] += after[n];
    }
    std::vector<std::int16_t> out;
    for (const double s : samples) {
        out.push_back(to_16_bits(s));
    }
    return out;
}

TEST(FindDelay, FindsTheSequenceAtItsKnownOffsetToTheSample) {
    const std::vector<std::int16_t> mls = maximum_length_sequence(14, 8000);
    struct Row {
        std::size_t offset;
        double gain;
        double noiseRms;
    };
    for (const Row row : {Row{0, 1.0, 0.0}, Row{1, 1.0, 10.0}, Row{37, 0.5, 30.0}, Row{4800, -0.8, 100.0},
                          Row{12345, 0.05, 300.0}, Row{30001, 2.0, 1.0}}) {
        SCOPED_TRACE(row.offset);
        const std::vector<std::int16_t> rec = recording(mls, row.offset, row.gain, row.noiseRms, row.offset + 1);
        const std::optional<Delay> delay = find_delay(mls, rec, kRate);
        ASSERT_TRUE(delay);
        EXPECT_EQ(delay->samples, row.offset);
        EXPECT_NEAR(delay->refined_samples, static_cast<double>(row.offset), 0.5);
        EXPECT_NEAR(delay->seconds, static_cast<double>(row.offset) / kRate, 0.5 / kRate);
        EXPECT_EQ(delay->inverted, row.gain < 0);
        EXPECT_GE(delay->clarity, kMinDelayClarity);
        // The same recording, the same answer.
        EXPECT_EQ(find_delay(mls, rec, kRate)->refined_samples, delay->refined_samples);
    }
}

// A recording from integers alone, the same on every build: the sequence
// at `offset` in noise of a few steps.
std::vector<std::int16_t> integer_recording(const std::vector<std::int16_t>& mls, std::size_t offset,
                                            std::size_t length, std::uint32_t seed) {
    std::vector<std::int16_t> out(length);
    for (std::size_t n = 0; n < length; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 24) - 128;
        const int stimulus = n >= offset && n - offset < mls.size() ? mls[n - offset] / 2 : 0;
        out[n] = static_cast<std::int16_t>(noise + stimulus);
    }
    return out;
}

// The correlation summed directly, exactly (in 64-bit integers), at lag
// -(M - 1) ... N - 1.
std::vector<std::int64_t> direct_correlation(const std::vector<std::int16_t>& ref,
                                             const std::vector<std::int16_t>& rec) {
    const auto m = static_cast<std::ptrdiff_t>(ref.size());
    const auto n = static_cast<std::ptrdiff_t>(rec.size());
    std::vector<std::int64_t> c;
    for (std::ptrdiff_t lag = -(m - 1); lag < n; ++lag) {
        std::int64_t sum = 0;
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -lag); i < m && i + lag < n; ++i) {
            sum += std::int64_t{ref[static_cast<std::size_t>(i)]} * rec[static_cast<std::size_t>(i + lag)];
        }
        c.push_back(sum);
    }
    return c;
}

// The correlation is taken block by block: at a peak whose neighbours lie
// in the next or the last block, at the first and the last lag, the delay
// and its figures are those of the correlation summed directly.
TEST(FindDelay, AgreesWithTheDirectCorrelationAcrossBlocks) {
    const std::vector<std::int16_t> mls = maximum_length_sequence(10, 8000);
    const std::size_t m = mls.size();
    const std::size_t length = 200000;  // blocks of 65536 values, 64514 lags each: four
    const std::size_t boundary = 64514 - (m - 1);  // the first lag of the second block
    for (const std::size_t offset : {std::size_t{0}, boundary - 1, boundary, boundary + 1, 2 * 64514 - (m - 1),
                                     length - m - 1, length - m}) {
        SCOPED_TRACE(offset);
        const auto seed = static_cast<std::uint32_t>(offset);
        const std::vector<std::int16_t> rec = integer_recording(mls, offset, length, seed);
        const std::vector<std::int64_t> c = direct_correlation(mls, rec);
        const auto at = [&](std::size_t lag) { return static_cast<double>(c[lag + m - 1]); };
        double sumSquares = 0;
        for (const std::int64_t value : c) {
            sumSquares += static_cast<double>(value) * static_cast<double>(value);
        }
        const double rms = std::sqrt(sumSquares / static_cast<double>(std::bit_ceil(length + m)));
        const std::optional<Delay> delay = find_delay(mls, rec, kRate);
        ASSERT_TRUE(delay);
        EXPECT_EQ(delay->samples, offset);
        EXPECT_NEAR(delay->clarity, at(offset) / rms, 1e-9 * delay->clarity);
        const std::size_t lags = length - m + 1;
        double expected = static_cast<double>(offset);
        if (offset > 0 && offset + 1 < lags) {
            const double left = std::abs(at(offset - 1)), right = std::abs(at(offset + 1));
            expected += 0.5 * (left - right) / (left - 2.0 * at(offset) + right);
        }
        EXPECT_NEAR(delay->refined_samples, expected, 1e-9);
    }
}

// The same bits on every build (x86-64, armv7, arm64, GCC and Clang): the
// figures of one recording, pinned.
TEST(FindDelay, GivesTheSameBitsOnEveryBuild) {
    const std::vector<std::int16_t> mls = maximum_length_sequence(12, 8000);
    const std::vector<std::int16_t> rec = integer_recording(mls, 70001, 150000, 3);
    const std::optional<Delay> delay = find_delay(mls, rec, kRate);
    ASSERT_TRUE(delay);
    constexpr std::uint64_t kRefinedBits = 0x40f1170ffff07e18u;  // 0x1.1170ffff07e18p+16
    constexpr std::uint64_t kClarityBits = 0x407b9975497b5682u;  // 0x1.b9975497b5682p+8
    EXPECT_EQ(delay->samples, 70001u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(delay->refined_samples), kRefinedBits)
        << std::hexfloat << delay->refined_samples;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(delay->clarity), kClarityBits) << std::hexfloat << delay->clarity;
}

TEST(FindDelay, FindsNothingWhereTheSequenceIsNot) {
    const std::vector<std::int16_t> mls = maximum_length_sequence(12, 8000);
    const std::vector<double> noise = synthesise({}, kRate, kRate / 2, 3000.0, 2);
    std::vector<std::int16_t> noisy;
    for (const double s : noise) {
        noisy.push_back(to_16_bits(s));
    }
    EXPECT_FALSE(find_delay(mls, noisy, kRate));
    const std::vector<std::int16_t> silence(kRate / 2, 0);
    EXPECT_FALSE(find_delay(mls, silence, kRate));
    EXPECT_FALSE(find_delay(mls, std::span(mls).first(100), kRate));
    EXPECT_THROW(find_delay(mls, mls, 0), std::invalid_argument);
}

}  // namespace
}  // namespace toneprobe::measure::test
