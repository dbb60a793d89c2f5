// comp_divs: the division itself, the threshold, and the divisors it refuses.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct DivisionCase {
    std::string name;
    ComplexFloat z;
    float divRe;
    float divIm;
    float minNorm;
    std::int32_t expectedResult;
    ComplexFloat expectedZ;  // the input itself when refused
};

void PrintTo(const DivisionCase& c, std::ostream* os) { *os << c.name; }

class ComplexDivision : public ::testing::TestWithParam<DivisionCase> {};

TEST_P(ComplexDivision, DividesOrLeavesZUnchanged) {
    const DivisionCase& c = GetParam();
    ComplexFloat z = c.z;
    EXPECT_EQ(comp_divs(&z, c.divRe, c.divIm, c.minNorm), c.expectedResult);
    EXPECT_TRUE(same_bits(&z, &c.expectedZ, 1));
}

const ComplexFloat kZ{1.0f, 2.0f};

INSTANTIATE_TEST_SUITE_P(
    Cases, ComplexDivision,
    ::testing::Values(
        DivisionCase{"ByImaginaryUnit", kZ, 0.0f, 1.0f, 0.0f, 1, {2.0f, -1.0f}},
        DivisionCase{"ByRealTwo", {3.0f, -5.0f}, 2.0f, 0.0f, 0.0f, 1, {1.5f, -2.5f}},
        DivisionCase{"ByConjugateOfItself", {3.0f, 4.0f}, 3.0f, -4.0f, 0.0f, 1, {-0.28f, 0.96f}},
        // norm = 1 exactly at the threshold is refused; just below it passes.
        DivisionCase{"NormAtThresholdRefused", kZ, 1.0f, 0.0f, 1.0f, 0, kZ},
        DivisionCase{"NormJustAboveThreshold", kZ, 1.0f, 0.0f, std::nextafter(1.0f, 0.0f), 1, kZ},
        DivisionCase{"ZeroDivisorZeroThreshold", kZ, 0.0f, 0.0f, 0.0f, 0, kZ},
        // A negative threshold must not let a zero divisor turn z into NaN.
        DivisionCase{"ZeroDivisorNegativeThreshold", kZ, 0.0f, 0.0f, -1.0f, 0, kZ},
        DivisionCase{"NormUnderflowsToZero", kZ, 1e-30f, 1e-30f, -1.0f, 0, kZ},
        // NaN never passes as a norm or a threshold.
        DivisionCase{"NaNThreshold", kZ, 2.0f, 0.0f, kNaN, 0, kZ},
        DivisionCase{"NaNDivisor", kZ, kNaN, 1.0f, 0.0f, 0, kZ},
        DivisionCase{"InfiniteThreshold", kZ, 2.0f, 0.0f, kInf, 0, kZ}),
    [](const auto& info) { return info.param.name; });

TEST(ComplexDivisionRefusal, NullZReturnsZero) {
    EXPECT_EQ(comp_divs(nullptr, 1.0f, 0.0f, 0.0f), 0);
}

}  // namespace
}  // namespace toneprobe::test
