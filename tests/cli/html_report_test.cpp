// The report's statistics against values worked out by hand, and its
// escaping of stored strings.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "html_report_statistics.hpp"
#include "html_report_text.hpp"

namespace toneprobe::cli {
namespace {

// x = 10 12 11 15 12: x̄ = 12, deviations -2 0 -1 3 0 (squares sum 14, s² = 3.5),
// moving ranges 2 1 4 3 (MR̄ = 2.5), σ within = 2.5 / 1.128.
const std::vector<double> kFive{10, 12, 11, 15, 12};

TEST(IndividualsChart, CentreAndControlLimitsFromTheMovingRange) {
    const IndividualsChart chart = individuals_chart(kFive, {});
    EXPECT_EQ(chart.count, 5u);
    EXPECT_DOUBLE_EQ(chart.mean, 12.0);
    EXPECT_DOUBLE_EQ(chart.sampleSigma, std::sqrt(3.5));
    EXPECT_DOUBLE_EQ(chart.meanMovingRange, 2.5);
    EXPECT_DOUBLE_EQ(chart.withinSigma, 2.5 / 1.128);
    EXPECT_DOUBLE_EQ(chart.upperControl, 18.65);
    EXPECT_DOUBLE_EQ(chart.lowerControl, 5.35);
    EXPECT_DOUBLE_EQ(chart.movingRangeUpper, 8.1675);
    EXPECT_EQ(chart.outOfControl, 0u);
    EXPECT_FALSE(chart.cpk.has_value()) << "no limits, no capability";
    EXPECT_FALSE(chart.ppk.has_value());
}

struct CapabilityCase {
    const char* name;
    SpecLimits limits;
    double cpk;  // min distance to a limit over 3 * 2.5 / 1.128
    double ppk;  // the same over 3 * sqrt(3.5)
    std::size_t outOfSpec;
};

class Capability : public testing::TestWithParam<CapabilityCase> {};

TEST_P(Capability, AgainstTheNearerLimitWithEachSigma) {
    const CapabilityCase& c = GetParam();
    const IndividualsChart chart = individuals_chart(kFive, c.limits);
    ASSERT_TRUE(chart.cpk.has_value());
    ASSERT_TRUE(chart.ppk.has_value());
    EXPECT_NEAR(*chart.cpk, c.cpk, 1e-12);
    EXPECT_NEAR(*chart.ppk, c.ppk, 1e-12);
    EXPECT_EQ(chart.outOfSpec, c.outOfSpec);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Capability,
    testing::Values(
        // Both limits, the upper one nearer: 4 / 7.5 * 1.128 = 0.6016; 4 / (3 sqrt 3.5).
        CapabilityCase{"both_upper_nearer", {6.0, 16.0}, 0.6016, 4 / (3 * std::sqrt(3.5)), 0},
        CapabilityCase{"upper_only", {std::nullopt, 16.0}, 0.6016, 4 / (3 * std::sqrt(3.5)), 0},
        // 6 / 7.5 * 1.128 = 0.9024.
        CapabilityCase{"lower_only", {6.0, std::nullopt}, 0.9024, 6 / (3 * std::sqrt(3.5)), 0},
        // The mean beyond the upper limit: negative; 12, 15 and 12 above 11.5.
        CapabilityCase{"mean_beyond_the_limit", {9.0, 11.5}, -0.5 * 1.128 / 7.5, -0.5 / (3 * std::sqrt(3.5)), 3},
        // The lower limit nearer (1 away); 10 below 11, 15 above 14.
        CapabilityCase{"values_beyond_both", {11.0, 14.0}, 1.128 / 7.5, 1 / (3 * std::sqrt(3.5)), 2}),
    [](const testing::TestParamInfo<CapabilityCase>& info) { return info.param.name; });

TEST(IndividualsChart, AJumpBeyondTheControlLimitIsCounted) {
    // x̄ = 2, MR̄ = 10 / 4 = 2.5, UCL = 2 + 6.65 = 8.65 < 10.
    const std::vector<double> values{0, 0, 0, 0, 10};
    const IndividualsChart chart = individuals_chart(values, {});
    EXPECT_DOUBLE_EQ(chart.upperControl, 8.65);
    EXPECT_EQ(chart.outOfControl, 1u);
}

TEST(IndividualsChart, NoCapabilityWithoutSpread) {
    const std::vector<double> same{5, 5, 5};
    const IndividualsChart flat = individuals_chart(same, {4.0, 6.0});
    EXPECT_FALSE(flat.cpk.has_value());
    EXPECT_FALSE(flat.ppk.has_value());
    const std::vector<double> one{5};
    const IndividualsChart single = individuals_chart(one, {4.0, 6.0});
    EXPECT_EQ(single.count, 1u);
    EXPECT_DOUBLE_EQ(single.mean, 5.0);
    EXPECT_DOUBLE_EQ(single.meanMovingRange, 0.0);
    EXPECT_FALSE(single.cpk.has_value());
    EXPECT_THROW(individuals_chart(std::vector<double>{}, {}), std::invalid_argument);
}

TEST(Histogram, BinsOfEqualWidthWithOutliersInTheEndBins) {
    // Bins [0,1) [1,2) [2,3) [3,4]: -1 joins the first, 4 and 9 the last.
    const std::vector<double> values{0, 0.5, 1, 2.5, 3, 4, -1, 9};
    const Histogram bins = histogram(values, 0, 4, 4);
    EXPECT_DOUBLE_EQ(bins.low, 0.0);
    EXPECT_DOUBLE_EQ(bins.width, 1.0);
    EXPECT_EQ(bins.counts, (std::vector<std::uint64_t>{3, 1, 1, 3}));
}

TEST(Thinning, FewPointsAreAllDrawn) {
    const std::vector<double> values(20, 1.0);
    const std::vector<std::size_t> kept = thinned_indices(values, 5);
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.back(), 19u);
}

TEST(Thinning, EachStretchKeepsItsEndsAndExtremes) {
    // Two stretches of 50: a spike at 17 in the first, a dip at 70 in the second.
    std::vector<double> values;
    for (int i = 0; i < 100; ++i) {
        values.push_back(i);
    }
    values[17] = 1000;
    values[70] = -5;
    EXPECT_EQ(thinned_indices(values, 2), (std::vector<std::size_t>{0, 17, 49, 50, 70, 99}));
}

TEST(EscapeHtml, StoredStringsStayText) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},  // never taken for a reference already made
        {"\" onload='x'", "&quot; onload=&#39;x&#39;"},
        {"line\nbreak\x01", "line\\x0Abreak\\x01"},
        {"\xff<", "\\xFF&lt;"},
        {"Grüße 1 kHz", "Grüße 1 kHz"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_html(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace toneprobe::cli
