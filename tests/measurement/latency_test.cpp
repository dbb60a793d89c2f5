// Latency: the maximum-length sequences are what their name says, and
// find_delay finds one in a recording at its known offset, to the sample,
// through gain, noise, inversion and the tone that follows it.
#include <cmath>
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
