// Masks derived from golden units: the mean and spread per point, widened
// to the floor, normalised at the reference when one is given; the
// derived mask passes its goldens and fails a unit outside them; the
// refusals.
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "mask_derivation.hpp"
#include "sweep.hpp"

namespace toneprobe::measure::test {
namespace {

// A unit on the third-octave grid from 100 Hz to 10 kHz: response_db
// shape(hz) + gain, thd_db -50 + thd, hohd_db -70.
template <typename Shape>
SweepResponse unit(Shape shape, double gain, double thd = 0) {
    SweepResponse r;
    for (const double hz : log_grid(100, 10000, 3)) {
        ResponsePoint p;
        p.frequency_hz = hz;
        p.response_db = shape(hz) + gain;
        p.thd_db = -50 + thd;
        p.hohd_db = -70;
        r.points.push_back(p);
    }
    return r;
}

double tilt(double hz) { return 3 * std::log10(hz / 1000); }

struct Case {
    const char* fault;
    std::vector<double> gains;  // one unit each
    MaskDerivation derivation;
    double half_width;  // of the response curves around the mean shape
    double centre;      // the mean gain the curves lie around
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fault; }

class DerivedMask : public testing::TestWithParam<Case> {};

TEST_P(DerivedMask, LiesAroundTheMeanByTheSpreadOrTheFloor) {
    const Case& c = GetParam();
    std::vector<SweepResponse> goldens;
    for (const double gain : c.gains) {
        goldens.push_back(unit(tilt, gain, gain));
    }
    const ResponseMask mask = derive_mask(goldens, c.derivation);
    ASSERT_EQ(mask.upper.size(), goldens[0].points.size());
    ASSERT_EQ(mask.lower.size(), goldens[0].points.size());
    EXPECT_EQ(mask.reference_hz, c.derivation.reference_hz);
    EXPECT_EQ(mask.expect_inverted, false);
    for (std::size_t i = 0; i < mask.upper.size(); ++i) {
        const double hz = goldens[0].points[i].frequency_hz;
        EXPECT_EQ(mask.upper[i].hz, hz);
        const double middle = tilt(hz) + c.centre - (c.derivation.reference_hz ? tilt(*c.derivation.reference_hz) : 0);
        EXPECT_NEAR(mask.upper[i].db, middle + c.half_width, 1e-9) << "at " << hz << " Hz";
        EXPECT_NEAR(mask.lower[i].db, middle - c.half_width, 1e-9) << "at " << hz << " Hz";
    }
    validate_mask(mask);
    for (const SweepResponse& golden : goldens) {
        EXPECT_TRUE(judge_response(golden, mask).reasons.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Goldens, DerivedMask,
    testing::Values(
        // Sample deviation 1 (n - 1): three sigma is 3 dB, above the floor.
        Case{"spread_taken_as_sample_deviation", {-1, 0, 1}, {.k = 3, .floor_db = 1, .reference_hz = {}}, 3, 0},
        // The floor wins over a narrow spread.
        Case{"floor_widens_a_narrow_spread", {-1, 0, 1}, {.k = 3, .floor_db = 5, .reference_hz = {}}, 5, 0},
        // One unit has no spread: the floor alone.
        Case{"one_unit_gets_the_floor", {2}, {.k = 3, .floor_db = 1.5, .reference_hz = {}}, 1.5, 2},
        // Gains differing by 2 dB: sqrt(((1)^2 + 1^2) / 1) = sqrt 2 spread.
        Case{"mean_of_two_units", {1, 3}, {.k = 2, .floor_db = 0.5, .reference_hz = {}}, 2 * std::sqrt(2.0), 2},
        // Normalised at 1 kHz the units' gains fall away: the floor around
        // the shape, 0 dB at the reference.
        Case{"reference_takes_out_the_gains", {-4, 0, 6}, {.k = 3, .floor_db = 1, .reference_hz = 1000.0}, 1, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.fault); });

TEST(DerivedMask, DistortionCurvesLieAboveTheUnitsAndLeaveOutPointsWithoutAFigure) {
    std::vector<SweepResponse> goldens{unit(tilt, 0, -2), unit(tilt, 0, 2)};
    goldens[1].points[3].thd_db = -std::numeric_limits<double>::infinity();
    const ResponseMask mask = derive_mask(goldens, {.k = 1, .floor_db = 0.5, .reference_hz = {}});
    ASSERT_EQ(mask.max_thd_db.size(), goldens[0].points.size() - 1);
    EXPECT_EQ(mask.max_thd_db[3].hz, goldens[0].points[4].frequency_hz);
    for (const CurvePoint& p : mask.max_thd_db) {
        EXPECT_NEAR(p.db, -50 + 2 * std::sqrt(2.0), 1e-9);  // mean -50, sample deviation 2 sqrt 2
    }
    ASSERT_EQ(mask.max_hohd_db.size(), goldens[0].points.size());
    EXPECT_NEAR(mask.max_hohd_db[0].db, -69.5, 1e-12);  // no spread: the floor
}

TEST(DerivedMask, FailsAUnitOutsideTheGoldens) {
    const std::vector<SweepResponse> goldens{unit(tilt, -0.5), unit(tilt, 0), unit(tilt, 0.5)};
    const ResponseMask mask = derive_mask(goldens, {.k = 3, .floor_db = 1, .reference_hz = {}});
    SweepResponse low = unit(tilt, 0);
    low.points[5].response_db -= 2;  // 0.5 dB below the lower curve of -1.5
    low.inverted = true;
    const MaskVerdict verdict = judge_response(low, mask);
    EXPECT_TRUE(verdict.reasons.has(Reason::ResponseLow));
    EXPECT_TRUE(verdict.reasons.has(Reason::Polarity));
    ASSERT_EQ(verdict.failures.size(), 1u);
    EXPECT_EQ(verdict.failures[0].frequency_hz, low.points[5].frequency_hz);
    EXPECT_NEAR(verdict.failures[0].by_db, 0.5, 1e-9);
}

TEST(DerivedMask, RefusesWhatItCannotDeriveFrom) {
    const SweepResponse good = unit(tilt, 0);
    SweepResponse guarded;
    guarded.guards.add(Reason::NoSweep);
    SweepResponse shorter = good;
    shorter.points.pop_back();
    SweepResponse inverted = good;
    inverted.inverted = true;
    const MaskDerivation plain{.k = 3, .floor_db = 1, .reference_hz = {}};
    struct Refusal {
        const char* fault;
        std::vector<SweepResponse> goldens;
        MaskDerivation derivation;
    };
    const std::vector<Refusal> refusals{
        {"no_units", {}, plain},
        {"a_guarded_unit", {good, guarded}, plain},
        {"another_grid", {good, shorter}, plain},
        {"both_polarities", {good, inverted}, plain},
        {"negative_k", {good}, {.k = -1, .floor_db = 1, .reference_hz = {}}},
        {"nan_floor", {good}, {.k = 3, .floor_db = std::nan(""), .reference_hz = {}}},
        {"reference_outside", {good}, {.k = 3, .floor_db = 1, .reference_hz = 20000.0}},
    };
    for (const Refusal& r : refusals) {
        EXPECT_THROW(derive_mask(r.goldens, r.derivation), std::invalid_argument) << r.fault;
    }
}

}  // namespace
}  // namespace toneprobe::measure::test
