// The layer's own cos and sin of turns: exact at whole quarter turns, and
// within a few units in the last place elsewhere, large turns included
// (the fit asks for up to 2048 x 4095 / 4096 turns).
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "phasor.hpp"

namespace toneprobe::measure::test {
namespace {

TEST(UnitPhasor, ExactAtQuarterTurns) {
    const struct {
        double turns, cos, sin;
    } quarters[] = {{0.0, 1.0, 0.0},  {0.25, 0.0, 1.0},   {0.5, -1.0, 0.0},   {0.75, 0.0, -1.0},
                    {-0.25, 0.0, -1.0}, {-117.5, -1.0, 0.0}, {2047.75, 0.0, -1.0}, {1e6 + 0.25, 0.0, 1.0}};
    for (const auto& q : quarters) {
        SCOPED_TRACE(q.turns);
        const detail::Phasor p = detail::unit_phasor(q.turns);
        EXPECT_EQ(p.cos, q.cos);
        EXPECT_EQ(p.sin, q.sin);
    }
}

// Against the C library's cos and sin of the turns reduced to a whole turn
// exactly: the two differ by their own rounding, a unit or two.
TEST(UnitPhasor, WithinAFewUnitsInTheLastPlace) {
    for (double turns = -3000.0; turns < 3000.0; turns += 0.7071067811865476) {
        SCOPED_TRACE(turns);
        const double angle = 2.0 * std::numbers::pi * (turns - std::round(turns));
        const detail::Phasor p = detail::unit_phasor(turns);
        EXPECT_NEAR(p.cos, std::cos(angle), 2e-15);
        EXPECT_NEAR(p.sin, std::sin(angle), 2e-15);
    }
}

}  // namespace
}  // namespace toneprobe::measure::test
