// The library's float-to-integer conversions at their edges.
#include <cstdint>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "analysis/conversions.hpp"

namespace toneprobe::analysis {
namespace {

// Checks three conversions against exact integers at ties, range ends, infinities and NaN. The
// rounding cases are data, each run as a test of its own through RoundHalfAway; the shift and
// truncation cases are plain checks in one test each.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct RoundCase {
    float input;
    std::int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RoundCase's namespace;
// without it a failing case would print as raw bytes.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.input << " -> " << c.expected; }

class RoundHalfAway : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfAway, RoundsTiesAwayFromZeroAndClamps) {
    EXPECT_EQ(round_half_away_clamped(GetParam().input), GetParam().expected) << GetParam().input;
}

// Rounded results stay within -2^30 ... 2^30. 1073741760, the largest float below the limit,
// passes unchanged, and NaN goes to the negative end.
constexpr std::int32_t kLimit = 1 << 30;

INSTANTIATE_TEST_SUITE_P(
    Edges, RoundHalfAway,
    ::testing::Values(RoundCase{0.0f, 0}, RoundCase{-0.0f, 0}, RoundCase{0.5f, 1}, RoundCase{-0.5f, -1},
                      RoundCase{1.5f, 2}, RoundCase{2.5f, 3}, RoundCase{-2.5f, -3},
                      // The float just below 0.5 must not round up (adding 0.5
                      // first would make it 1).
                      RoundCase{0.49999997f, 0}, RoundCase{-0.49999997f, 0},
                      RoundCase{4095.5f, 4096}, RoundCase{-4096.4f, -4096}, RoundCase{-4096.5f, -4097},
                      RoundCase{8388607.5f, 8388608}, RoundCase{-8388607.5f, -8388608},
                      RoundCase{16777217.0f, 16777216}, RoundCase{134217728.0f, 134217728},
                      RoundCase{1073741760.0f, 1073741760}, RoundCase{1073741824.0f, kLimit},
                      RoundCase{2147483648.0f, kLimit}, RoundCase{-3e9f, -kLimit},
                      RoundCase{kInf, kLimit}, RoundCase{-kInf, -kLimit}, RoundCase{kNaN, -kLimit}));

// Division would truncate toward zero instead: -4097 / 4096 is -1, while the floor of -1.0002 is
// -2.
TEST(ShiftRightFloor, FloorsNegativeValues) {
    EXPECT_EQ(shift_right_floor(-1, 12), -1);
    EXPECT_EQ(shift_right_floor(-4096, 12), -1);
    EXPECT_EQ(shift_right_floor(-4097, 12), -2);
    EXPECT_EQ(shift_right_floor(4095, 12), 0);
    EXPECT_EQ(shift_right_floor(4096, 12), 1);
    EXPECT_EQ(shift_right_floor(std::numeric_limits<std::int32_t>::min(), 12), -524288);
}

TEST(TruncateToU32, TruncatesTowardZeroAndSaturates) {
    EXPECT_EQ(truncate_to_u32_saturating(1.9999f), 1u);
    EXPECT_EQ(truncate_to_u32_saturating(-0.5f), 0u);
    EXPECT_EQ(truncate_to_u32_saturating(-1.0f), 0u);
    EXPECT_EQ(truncate_to_u32_saturating(-1e20f), 0u);
    EXPECT_EQ(truncate_to_u32_saturating(kNaN), 0u);
    EXPECT_EQ(truncate_to_u32_saturating(4294967040.0f), 4294967040u);  // largest float below 2^32
    EXPECT_EQ(truncate_to_u32_saturating(4294967296.0f), 4294967295u);
    EXPECT_EQ(truncate_to_u32_saturating(kInf), 4294967295u);
    // The unsuffixed arguments from here on are doubles and must not be narrowed first: as a
    // float, 1049.9999999 becomes 1050 and the last check would fail.
    EXPECT_EQ(truncate_to_u32_saturating(4294967295.9), 4294967295u);
    EXPECT_EQ(truncate_to_u32_saturating(4294967296.0), 4294967295u);
    EXPECT_EQ(truncate_to_u32_saturating(1049.9999999), 1049u);
}

}  // namespace
}  // namespace toneprobe::analysis
