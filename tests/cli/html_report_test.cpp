// The report's statistics against values worked out by hand, and its
// escaping of stored strings.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "html_report_statistics.hpp"
#include "html_report_svg.hpp"
#include "markup_text.hpp"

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
    FigureLimits limits;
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
        EXPECT_EQ(escape_markup(c.in), c.out) << c.in;
    }
}

// The polylines' points of `svg` whose attributes hold `mark`, each as its
// "x,y" pairs.
std::vector<std::vector<std::string>> polylines_marked(const std::string& svg, const std::string& mark) {
    std::vector<std::vector<std::string>> lines;
    for (std::size_t at = svg.find("<polyline points=\""); at != std::string::npos;
         at = svg.find("<polyline points=\"", at + 1)) {
        const std::size_t start = at + 18;
        const std::size_t end = svg.find('"', start);
        const std::size_t close = svg.find("/>", end);
        if (svg.substr(end, close - end).find(mark) == std::string::npos) {
            continue;
        }
        std::vector<std::string> pairs;
        std::string points = svg.substr(start, end - start);
        for (std::size_t space = points.find(' '); space != std::string::npos; space = points.find(' ')) {
            pairs.push_back(points.substr(0, space));
            points.erase(0, space + 1);
        }
        lines.push_back(pairs);
    }
    return lines;
}

// Responses and mask on one log-frequency axis: the geometric middle of the
// band drawn at the middle of the plot, each response a line of its own in
// its verdict's class, the plan's name escaped.
TEST(ResponseOverlay, ResponsesAndTheMaskShareALogFrequencyAxis) {
    ResponseOverlay overlay;
    overlay.planName = "<b>plan</b>";
    overlay.mask.upper = {{100, 3}, {10000, 3}};
    overlay.mask.lower = {{100, -3}, {10000, -3}};
    overlay.drawn = {{true, {{100, 0}, {1000, 0}, {10000, 0}}}, {false, {{1000, -5}}}};
    const std::string svg = response_overlay_svg(overlay);
    EXPECT_NE(svg.find("&lt;b&gt;plan&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    const auto passing = polylines_marked(svg, "response pass");
    const auto failing = polylines_marked(svg, "response fail");
    const auto mask = polylines_marked(svg, "class=\"mask\"");
    ASSERT_EQ(passing.size(), 1u);
    ASSERT_EQ(failing.size(), 1u);
    ASSERT_EQ(mask.size(), 2u);
    ASSERT_EQ(passing[0].size(), 3u);
    const auto x = [](const std::string& pair) { return std::stod(pair.substr(0, pair.find(','))); };
    const auto y = [](const std::string& pair) { return std::stod(pair.substr(pair.find(',') + 1)); };
    // 1 kHz is halfway from 100 Hz to 10 kHz in log frequency.
    EXPECT_NEAR(x(passing[0][1]), (x(passing[0][0]) + x(passing[0][2])) / 2, 0.11);
    EXPECT_EQ(x(failing[0][0]), x(passing[0][1]));
    EXPECT_EQ(x(mask[0][0]), x(passing[0][0]));
    // Down is lower on the page: the failing point below the lower curve, below 0 dB.
    EXPECT_GT(y(failing[0][0]), y(mask[1][0]));
    EXPECT_GT(y(mask[1][0]), y(passing[0][1]));
    EXPECT_GT(y(passing[0][1]), y(mask[0][0]));
}

}  // namespace
}  // namespace toneprobe::cli
