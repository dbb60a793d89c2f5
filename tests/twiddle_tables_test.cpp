// The exported Q15 twiddle tables: telling entries, the symmetries of sine
// and cosine over a half turn, and the rounding rule.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "toneprobe.h"

namespace {

TEST(TwiddleTables, TellingEntries) {
    EXPECT_EQ(Wn_r_256[0], 32758);
    EXPECT_EQ(Wn_r_256[1], 32729);
    EXPECT_EQ(Wn_r_256[2], 32679);
    EXPECT_EQ(Wn_r_256[63], 0);
    EXPECT_EQ(Wn_r_256[127], -32768);
    EXPECT_EQ(Wn_i_256[0], -804);
    EXPECT_EQ(Wn_i_256[1], -1608);
    EXPECT_EQ(Wn_i_256[2], -2411);
    EXPECT_EQ(Wn_i_256[63], -32768);
    EXPECT_EQ(Wn_i_256[126], -804);
    EXPECT_EQ(Wn_i_256[127], 0);
}

TEST(TwiddleTables, QuarterTurnSymmetries) {
    for (int k = 0; k <= 62; ++k) {
        EXPECT_EQ(Wn_i_256[k + 64], -Wn_r_256[k]) << "k = " << k;
    }
    for (int t = 0; t <= 63; ++t) {
        EXPECT_EQ(Wn_i_256[63 - t], Wn_i_256[63 + t]) << "t = " << t;
        EXPECT_EQ(Wn_r_256[63 - t], -Wn_r_256[63 + t]) << "t = " << t;
    }
}

TEST(TwiddleTables, EntriesAreRoundedQ15OfOneStepPerEntry) {
    for (int k = 0; k < 128; ++k) {
        const double angle = 2.0 * std::numbers::pi * (k + 1) / 256.0;
        EXPECT_EQ(Wn_r_256[k], std::lround(32768.0 * std::cos(angle))) << "k = " << k;
        EXPECT_EQ(Wn_i_256[k], std::lround(-32768.0 * std::sin(angle))) << "k = " << k;
    }
}

// The tables are ordinary writable data that clients may change; the
// library never reads them, so a changed entry changes no result.
TEST(TwiddleTables, AreWritableAndUnusedByTheAnalysis) {
    static std::int16_t frame[TONEPROBE_FRAME_LENGTH];
    for (int n = 0; n < TONEPROBE_FRAME_LENGTH; ++n) {
        frame[n] = static_cast<std::int16_t>(n % 64 < 32 ? 8000 : -8000);
    }
    HarmonicFreqs freqsBefore{};
    HarmonicPowers powersBefore{};
    ApplyFFT256(48000, frame, 0, &freqsBefore, &powersBefore);

    const std::int16_t saved = Wn_r_256[5];
    Wn_r_256[5] = 1;
    HarmonicFreqs freqsAfter{};
    HarmonicPowers powersAfter{};
    ApplyFFT256(48000, frame, 0, &freqsAfter, &powersAfter);
    Wn_r_256[5] = saved;

    EXPECT_EQ(freqsAfter.fundamental, freqsBefore.fundamental);
    EXPECT_EQ(powersAfter.fundamental, powersBefore.fundamental);
    EXPECT_EQ(powersAfter.second, powersBefore.second);
}

}  // namespace
