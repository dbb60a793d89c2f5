// The built-in window table: telling entries and symmetry.
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "analysis/hann_window.hpp"

namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void expect_entries(int first, int last, float value) {
    for (int n = first; n <= last; ++n) {
        EXPECT_EQ(bits(HannWindow4096[n]), bits(value)) << "entry " << n;
    }
}

TEST(HannWindow, TellingEntries) {
    expect_entries(0, 9, 0.0f);
    expect_entries(4086, 4095, 0.0f);
    expect_entries(10, 15, 0.0001f);
    expect_entries(2032, 2038, 0.9999f);
    expect_entries(2039, 2056, 1.0f);
    expect_entries(2057, 2063, 0.9999f);
}

// The window's denominator is 4095, not 4096: it is symmetric, not periodic.
TEST(HannWindow, IsSymmetric) {
    for (int n = 0; n < 2048; ++n) {
        ASSERT_EQ(bits(HannWindow4096[n]), bits(HannWindow4096[4095 - n])) << "entry " << n;
    }
}

}  // namespace
