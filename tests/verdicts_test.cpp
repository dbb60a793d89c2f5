// FreqCheck and MagnitudeCheck at every boundary of their rules.
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

struct FreqCase {
    std::uint32_t target;
    std::uint32_t measured;
    std::int32_t verdict;
};

void PrintTo(const FreqCase& c, std::ostream* os) { *os << c.target << " vs " << c.measured; }

class FreqCheckBounds : public ::testing::TestWithParam<FreqCase> {};

TEST_P(FreqCheckBounds, PassesStrictlyInsideFivePercent) {
    const FreqCase c = GetParam();
    EXPECT_EQ(FreqCheck(c.target, c.measured), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreqCheckBounds,
    ::testing::Values(
        // Bounds 950 and 1050 are themselves outside.
        FreqCase{1000, 950, 0}, FreqCase{1000, 951, 1}, FreqCase{1000, 1049, 1},
        FreqCase{1000, 1050, 0}, FreqCase{1000, 1000, 1},
        // Bounds 947 and 1046 (truncated from 947.15 and 1046.85).
        FreqCase{997, 996, 1}, FreqCase{997, 947, 0}, FreqCase{997, 948, 1}, FreqCase{997, 1046, 0},
        FreqCase{997, 1045, 1},
        // Small targets: 20 has bounds 19 and 21; 19 has 18 and trunc(19.95) = 19.
        FreqCase{20, 20, 1}, FreqCase{19, 19, 0}, FreqCase{19, 18, 0}, FreqCase{0, 0, 0},
        FreqCase{0, 1, 0},
        // Upper bound saturates at 4294967295 once target * 1.05 reaches 2^32
        // (from 4090445044 on) instead of wrapping around; just below, it
        // truncates to 4294967295 all the same.
        FreqCase{4294967295u, 4294967000u, 1}, FreqCase{4294967295u, 4294967294u, 1},
        FreqCase{4294967295u, 4294967295u, 0}, FreqCase{4294967295u, 4080218930u, 0},
        FreqCase{4294967295u, 4080218931u, 1}, FreqCase{4090445044u, 4294967294u, 1},
        FreqCase{4090445043u, 4294967294u, 1}));

struct MagnitudeCase {
    std::uint32_t low;
    std::uint32_t high;
    HarmonicPowers powers;
    std::int32_t verdict;
};

void PrintTo(const MagnitudeCase& c, std::ostream* os) {
    *os << c.low << " < " << c.powers.fundamental << " < " << c.high << ", harmonics "
        << c.powers.second << ", " << c.powers.third;
}

class MagnitudeCheckBounds : public ::testing::TestWithParam<MagnitudeCase> {};

TEST_P(MagnitudeCheckBounds, LevelInsideLimitsAndHarmonicsFortyDbDown) {
    const MagnitudeCase c = GetParam();
    EXPECT_EQ(MagnitudeCheck(c.low, c.high, &c.powers), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MagnitudeCheckBounds,
    ::testing::Values(
        // Level limits are strict.
        MagnitudeCase{100, 200, {100, 0, 0}, 0}, MagnitudeCase{100, 200, {101, 0, 0}, 1},
        MagnitudeCase{100, 200, {199, 0, 0}, 1}, MagnitudeCase{100, 200, {200, 0, 0}, 0},
        MagnitudeCase{0, 4294967295u, {4294967295u, 0, 0}, 0},
        // A ratio of exactly 10000 fails; the harmonics are tested alike.
        MagnitudeCase{0, 1000000, {50000, 5, 0}, 0}, MagnitudeCase{0, 1000000, {50005, 5, 0}, 1},
        MagnitudeCase{0, 1000000, {50001, 5, 0}, 1}, MagnitudeCase{0, 1000000, {50000, 0, 5}, 0},
        MagnitudeCase{0, 1000000, {50005, 0, 5}, 1}, MagnitudeCase{0, 1000000, {50005, 5, 5}, 1},
        MagnitudeCase{0, 1000000, {50005, 5, 6}, 0}, MagnitudeCase{0, 1000000, {50005, 6, 5}, 0},
        // A level test failing fails whatever the harmonics are.
        MagnitudeCase{60000, 1000000, {50005, 0, 0}, 0},
        // Above 2^24 the ratio is that of the values rounded to float:
        // (float)4294967294 is 2^32, and 2^32 / 429496 is just above 10000.
        MagnitudeCase{0, 4294967295u, {4294967294u, 429496, 0}, 1},
        MagnitudeCase{0, 4294967295u, {4294967294u, 429497, 0}, 0},
        // With no harmonic power at all, only the level decides.
        MagnitudeCase{0, 10, {1, 0, 0}, 1}));

// The record ApplyFFT256 fills for a clean 1 kHz tone passes end to end.
TEST(VerdictsOnAnalysedTone, CleanToneAt48kPasses) {
    const auto frame = sine_frame(1000.0, 10000.0, 48000.0);
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    ApplyFFT256(48000, frame.data(), 0, &freqs, &powers);
    EXPECT_EQ(FreqCheck(1000, freqs.fundamental), 1);
    EXPECT_EQ(MagnitudeCheck(1000, 1000000000u, &powers), 1);
    EXPECT_EQ(FreqCheck(1100, freqs.fundamental), 0);
}

}  // namespace
}  // namespace toneprobe::test
