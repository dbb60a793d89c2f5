// Counting judged frames and the verdict on a channel and on a file.
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "tally.hpp"

namespace toneprobe::measure::test {
namespace {

ReasonSet set_of(std::initializer_list<Reason> reasons) {
    ReasonSet set;
    for (const Reason reason : reasons) {
        set.add(reason);
    }
    return set;
}

// judged({}) is a frame with no reason against it, which is what the tally counts as passed.
Judgement judged(ReasonSet reasons, LibraryVerdicts library = {}) { return Judgement{library, reasons}; }

// `passing` frames without a reason, then `failing` ones with `reason`.
Tally tally_of(std::uint64_t passing, std::uint64_t failing, Reason reason = Reason::Thd) {
    // Every frame goes through Tally::count and no field is set directly, so the verdict tests
    // rest on the same counters that the counting tests check.
    Tally tally;
    for (std::uint64_t i = 0; i < passing; ++i) {
        tally.count(judged({}));
    }
    for (std::uint64_t i = 0; i < failing; ++i) {
        tally.count(judged(set_of({reason})));
    }
    return tally;
}

TEST(Tally, CountsFramesPassesAndEachReason) {
    Tally tally;
    tally.count(judged({}));
    // A frame with two reasons adds one to the count of each but only one to the frames. The
    // reason counts can therefore add up to more than the failing frames: here 3 over 2 frames.
    tally.count(judged(set_of({Reason::Silent, Reason::NoTone})));
    tally.count(judged(set_of({Reason::NoTone})));
    EXPECT_EQ(tally.frames, 3u);
    EXPECT_EQ(tally.passed_frames, 1u);
    EXPECT_EQ(tally.reason_counts[static_cast<std::size_t>(Reason::Silent)], 1u);
    EXPECT_EQ(tally.reason_counts[static_cast<std::size_t>(Reason::NoTone)], 2u);
    EXPECT_EQ(tally.reason_counts[static_cast<std::size_t>(Reason::Clipped)], 0u);

    // Adding sums the tallies field by field: 3 + 3 frames, 1 + 2 passed, 0 + 1 clipped, while
    // NoTone stays at 2.
    tally.add(tally_of(2, 1, Reason::Clipped));
    EXPECT_EQ(tally.frames, 6u);
    EXPECT_EQ(tally.passed_frames, 3u);
    EXPECT_EQ(tally.reason_counts[static_cast<std::size_t>(Reason::Clipped)], 1u);
    EXPECT_EQ(tally.reason_counts[static_cast<std::size_t>(Reason::NoTone)], 2u);
}

// A library check counts as passed only where it was evaluated and passed:
// not where it failed, and not where it was never asked for or a guard
// kept it from being evaluated.
TEST(Tally, CountsTheLibraryChecksThatPassed) {
    // Of the five frames below, the first, third and fifth pass the frequency check, and the first
    // and second the magnitude check. The two counts are independent of each other and of whether
    // the frame itself passed.
    Tally tally;
    tally.count(judged({}, {true, true}));
    tally.count(judged(set_of({Reason::Frequency}), {false, true}));
    tally.count(judged(set_of({Reason::Magnitude}), {true, false}));
    tally.count(judged(set_of({Reason::Silent}), {std::nullopt, std::nullopt}));
    tally.count(judged({}, {true, std::nullopt}));
    EXPECT_EQ(tally.freq_check_passed, 3u);
    EXPECT_EQ(tally.magnitude_check_passed, 2u);

    Tally other;
    other.count(judged({}, {true, true}));
    tally.add(other);
    EXPECT_EQ(tally.freq_check_passed, 4u);
    EXPECT_EQ(tally.magnitude_check_passed, 3u);
}

// One row of the table: how many frames pass and fail, the percentage required (90.0 means 90%,
// not a fraction) and the verdict expected.
struct RequirementCase {
    std::uint64_t passing;
    std::uint64_t failing;
    double percent;
    bool pass;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequirementCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RequirementCase& c, std::ostream* os) {
    *os << c.passing << " of " << c.passing + c.failing << " at " << c.percent << "%";
}

class JudgeTally : public testing::TestWithParam<RequirementCase> {};

TEST_P(JudgeTally, PassesWhenEnoughFramesPass) {
    const RequirementCase& c = GetParam();
    const Verdict verdict = judge_tally(tally_of(c.passing, c.failing), Requirement{c.percent});
    EXPECT_EQ(verdict.pass, c.pass);
    // The failing frames' reason stays, passing or not.
    EXPECT_EQ(verdict.reasons, c.failing > 0 ? set_of({Reason::Thd}) : ReasonSet{});
}

// NaN compares false with every bound, so it has to end up among the percentages that ask for
// every frame: 2 of 3 fails and 3 of 3 passes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Rows come in pairs on either side of a threshold where they can: 9 of 10 meets 90% and 8 of 10
// doesn't. The first of these also guards the arithmetic, since a product a hair above 9 would
// round up to 10. Rounding up also means that the smallest percentage still needs one passing
// frame.
INSTANTIATE_TEST_SUITE_P(Table, JudgeTally,
                         testing::Values(RequirementCase{5, 0, 100.0, true}, RequirementCase{4, 1, 100.0, false},
                                         // ceil(90% of 10) = 9, ceil(50% of 3) = 2, ceil(0.1% of 3) = 1
                                         RequirementCase{9, 1, 90.0, true}, RequirementCase{8, 2, 90.0, false},
                                         RequirementCase{2, 1, 50.0, true}, RequirementCase{1, 2, 50.0, false},
                                         RequirementCase{1, 2, 0.1, true}, RequirementCase{0, 3, 0.1, false},
                                         // 99.99% of 3 frames needs all of them
                                         RequirementCase{2, 1, 99.99, false},
                                         // a percentage outside (0, 100] asks for every frame
                                         RequirementCase{2, 1, 0.0, false}, RequirementCase{2, 1, -5.0, false},
                                         RequirementCase{2, 1, kNaN, false}, RequirementCase{3, 0, kNaN, true},
                                         RequirementCase{2, 1, 250.0, false}));

// Any percentage of 0 frames is 0, which 0 passing frames would meet. An empty tally therefore
// needs a rule of its own, and a reason that says why it failed.
TEST(JudgeTally, NoFramesNeverPasses) {
    for (const double percent : {100.0, 50.0, 0.1}) {
        const Verdict verdict = judge_tally(Tally{}, Requirement{percent});
        EXPECT_FALSE(verdict.pass);
        EXPECT_EQ(verdict.reasons, set_of({Reason::NoFrames}));
    }
}

TEST(JudgeChannels, FilePassesWhenEveryChannelPasses) {
    const std::vector<Tally> good = {tally_of(4, 0), tally_of(3, 0)};
    EXPECT_TRUE(judge_channels(good, Requirement{}).pass);

    // Pooled, these channels have 7 of 8 frames passing, 87.5%, which would meet 80%. Judged one
    // by one, the second has 3 of 4 and fails. At 75% it needs ceil(3.0) = 3 frames and passes.
    const std::vector<Tally> oneBad = {tally_of(4, 0), tally_of(3, 1, Reason::Clipped)};
    const Verdict bad = judge_channels(oneBad, Requirement{});
    EXPECT_FALSE(bad.pass);
    EXPECT_EQ(bad.reasons, set_of({Reason::Clipped}));
    // Each channel meets the percentage on its own: 3 of 4 is not 80%.
    EXPECT_FALSE(judge_channels(oneBad, Requirement{80.0}).pass);
    EXPECT_TRUE(judge_channels(oneBad, Requirement{75.0}).pass);

    // A channel without frames fails the file even when the other one is perfect, and NoFrames
    // reaches the file's reasons.
    const std::vector<Tally> oneEmpty = {tally_of(4, 0), Tally{}};
    const Verdict empty = judge_channels(oneEmpty, Requirement{});
    EXPECT_FALSE(empty.pass);
    EXPECT_EQ(empty.reasons, set_of({Reason::NoFrames}));

    // With no channels, "every channel passes" would hold trivially, so an empty span has to be
    // refused explicitly.
    const Verdict none = judge_channels(std::span<const Tally>{}, Requirement{});
    EXPECT_FALSE(none.pass);
    EXPECT_EQ(none.reasons, set_of({Reason::NoFrames}));
}

}  // namespace
}  // namespace toneprobe::measure::test
