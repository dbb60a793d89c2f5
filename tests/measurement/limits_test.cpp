// judge_frame: the guards on real signals (noise never passes, a clipped
// sine is caught, a clean loud one is not), and every guard and check at
// its edge on measurements set by hand.
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "limits.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

// judge_frame is tested from two ends. The table starts each row from one plausible measurement,
// changes a few figures or limits, and compares the reasons and the two library checks, which puts
// a value exactly on an edge without making a signal for it. The Guards tests go the whole way:
// they synthesise a frame, pass it through measure_frame and judge what comes out. In the table
// the reasons are compared as one line of names, so their order counts as well as their presence.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Keeps the order in which for_each visits the set, which the expected lists in the table must
// follow.
std::vector<Reason> reasons_of(const Judgement& judgement) {
    std::vector<Reason> reasons;
    judgement.reasons.for_each([&](Reason reason) { reasons.push_back(reason); });
    return reasons;
}

// Joined with spaces, so a failed comparison prints both lists in words. An empty list gets a text
// of its own, which no list of reasons should equal.
std::string names(const std::vector<Reason>& reasons) {
    std::string text;
    for (const Reason reason : reasons) {
        text += std::string(text.empty() ? "" : " ") + std::string(reason_name(reason));
    }
    return text.empty() ? "(pass)" : text;
}

// A 1 kHz tone at -20 dBFS, 60 dB SNR, -50 dB THD, as the library and the
// figures might read it.
FrameMeasurement typical_measurement() {
    // The figures fit together, so a row that changes nothing passes. THD of -50 dB is 10^(-50/20)
    // = 0.316 percent, and adding noise at -60 dB gives 10 log10(10^-5 + 10^-6) = -49.6 dB for
    // THD+N.
    FrameMeasurement m;
    m.library.bin = 85;
    m.library.freqs = {1000, 2000, 3000};
    m.library.powers = {1000000, 0, 0};
    m.figures.level_dbfs = -20.0;
    m.figures.peak_dbfs = -17.0;
    m.figures.fundamental_bin = 85;
    m.figures.frequency_hz = 1000.0;
    m.figures.harmonics_counted = 9;
    m.figures.thd_db = -50.0;
    m.figures.thd_percent = 0.316;
    m.figures.thdn_db = -49.6;
    m.figures.snr_db = 60.0;
    return m;
}

// One row of the table. An empty optional means that the check was not run, which is different
// from false, a check that ran and failed.
struct EdgeCase {
    const char* name;
    std::function<void(FrameMeasurement&, Limits&)> set;
    std::vector<Reason> reasons;
    std::optional<bool> freqCheck;
    std::optional<bool> magnitudeCheck;
};

// GoogleTest finds this by the argument's type and prints the row's name instead of the bytes of
// the struct. It must stay in the same namespace as EdgeCase.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class JudgeFrame : public testing::TestWithParam<EdgeCase> {};

TEST_P(JudgeFrame, GivesTheReasonsAtEachEdge) {
    const EdgeCase& c = GetParam();
    // Measurement and limits are made afresh for each row, so what one row sets cannot reach the
    // next.
    FrameMeasurement measurement = typical_measurement();
    Limits limits;
    c.set(measurement, limits);
    const Judgement judgement = judge_frame(measurement, limits);
    EXPECT_EQ(names(reasons_of(judgement)), names(c.reasons));
    EXPECT_EQ(judgement.pass(), c.reasons.empty());
    EXPECT_EQ(judgement.library.freq_check, c.freqCheck);
    EXPECT_EQ(judgement.library.magnitude_check, c.magnitudeCheck);
}

using R = Reason;
// In each row the last three values are the expected reasons, freq_check and magnitude_check. Rows
// on either side of an edge come in pairs where the edge itself has to be pinned as inside or
// outside.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgeFrame,
    testing::Values(
        EdgeCase{"nothing asked", [](FrameMeasurement&, Limits&) {}, {}, {}, {}},
        // silent
        EdgeCase{
            "level at the minimum", [](FrameMeasurement& m, Limits&) { m.figures.level_dbfs = -60.0; }, {}, {}, {}},
        EdgeCase{"level just below the minimum",
                 [](FrameMeasurement& m, Limits&) { m.figures.level_dbfs = -60.001; },
                 {R::Silent},
                 {},
                 {}},
        EdgeCase{
            "a raised minimum", [](FrameMeasurement&, Limits& l) { l.min_level_dbfs = -19.0; }, {R::Silent}, {}, {}},
        EdgeCase{"silent skips every check",
                 [](FrameMeasurement& m, Limits& l) {
                     // -70 is below the default minimum of -60. Each limit set after it would fail
                     // on these figures, so a lone Silent, with both checks empty, shows that none
                     // of them was judged.
                     m.figures.level_dbfs = -70.0;
                     l.expect_hz = 500;
                     l.max_thd_db = -60.0;
                     l.low = 0;
                     l.high = 10;
                 },
                 {R::Silent},
                 {},
                 {}},
        EdgeCase{"silence below a minimum of -infinity is still no tone",
                 [](FrameMeasurement& m, Limits& l) {
                     // -infinity is not less than -infinity, so the level guard cannot fire here;
                     // the signal-to-noise figure has to catch the silence instead.
                     l.min_level_dbfs = -kInfinity;
                     m.figures.level_dbfs = -kInfinity;
                     m.figures.snr_db = -kInfinity;
                 },
                 {R::NoTone},
                 {},
                 {}},
        // no_tone
        EdgeCase{
            "snr at the no-tone margin", [](FrameMeasurement& m, Limits&) { m.figures.snr_db = 15.0; }, {}, {}, {}},
        EdgeCase{"snr just below the no-tone margin, checks skipped",
                 [](FrameMeasurement& m, Limits& l) {
                     // 15.0 passes in the row above and 14.99 fails, so the margin itself counts
                     // as a tone. The frequency and SNR limits would both fail but must not
                     // appear.
                     m.figures.snr_db = 14.99;
                     l.expect_hz = 500;
                     l.min_snr_db = 40.0;
                 },
                 {R::NoTone},
                 {},
                 {}},
        // clipped
        EdgeCase{"clipped keeps the checks",
                 [](FrameMeasurement& m, Limits& l) {
                     // One clipped sample is enough. Unlike silence, clipping does not end the
                     // judgement: the library's 1000 Hz is still held against 500 and fails.
                     m.figures.clipped_samples = 1;
                     l.expect_hz = 500;
                 },
                 {R::Clipped, R::Frequency},
                 false,
                 {}},
        // invalid_samples
        EdgeCase{"invalid samples keep the checks",
                 [](FrameMeasurement& m, Limits& l) {
                     m.figures.invalid_samples = 1;
                     l.expect_hz = 500;
                 },
                 {R::InvalidSamples, R::Frequency},
                 false,
                 {}},
        // FreqCheck: strictly within 5%
        EdgeCase{"library Hz 4.9% high",
                 [](FrameMeasurement& m, Limits& l) {
                     // 49 Hz off 1000 is 4.9 percent and passes; the next row is 50 Hz off,
                     // exactly 5 percent, and fails.
                     m.library.freqs.fundamental = 1049;
                     l.expect_hz = 1000;
                 },
                 {},
                 true,
                 {}},
        EdgeCase{"library Hz 5% high",
                 [](FrameMeasurement& m, Limits& l) {
                     m.library.freqs.fundamental = 1050;
                     l.expect_hz = 1000;
                 },
                 {R::Frequency},
                 false,
                 {}},
        // tolerance on frequency_hz
        EdgeCase{"frequency at the tolerance",
                 [](FrameMeasurement& m, Limits& l) {
                     // The edge belongs to the tolerance: 0.5 Hz off passes. The value 1000.5 is
                     // exact in binary, so no rounding moves it across.
                     m.figures.frequency_hz = 1000.5;
                     l.expect_hz = 1000;
                     l.tolerance = Tolerance{0.5, false};
                 },
                 {},
                 true,
                 {}},
        EdgeCase{"frequency past the tolerance",
                 [](FrameMeasurement& m, Limits& l) {
                     // The library's own reading stays at 1000, so freq_check is true while the
                     // tolerance fails: the two look at different numbers.
                     m.figures.frequency_hz = 1000.5001;
                     l.expect_hz = 1000;
                     l.tolerance = Tolerance{0.5, false};
                 },
                 {R::FrequencyTolerance},
                 true,
                 {}},
        EdgeCase{"frequency past a tolerance in percent",
                 [](FrameMeasurement& m, Limits& l) {
                     // 0.05 percent of 1000 Hz is 0.5 Hz, and 999.49 lies 0.51 below. This also
                     // tries the low side.
                     m.figures.frequency_hz = 999.49;
                     l.expect_hz = 1000;
                     l.tolerance = Tolerance{0.05, true};
                 },
                 {R::FrequencyTolerance},
                 true,
                 {}},
        // MagnitudeCheck: strict power limits, harmonics more than 40 dB down
        EdgeCase{"power inside the limits",
                 [](FrameMeasurement&, Limits& l) {
                     // The power of 1000000 lies one step inside each limit.
                     l.low = 999999;
                     l.high = 1000001;
                 },
                 {},
                 {},
                 true},
        EdgeCase{"power at the high limit",
                 [](FrameMeasurement&, Limits& l) {
                     // A power equal to the limit fails, unlike the level range further down,
                     // whose ends are allowed.
                     l.low = 0;
                     l.high = 1000000;
                 },
                 {R::Magnitude},
                 {},
                 false},
        EdgeCase{"second harmonic exactly 40 dB down",
                 [](FrameMeasurement& m, Limits& l) {
                     // 100 / 1000000 is 10^-4, or -40 dB exactly. The power is well inside its
                     // limits, so the harmonic alone makes the check fail.
                     m.library.powers.second = 100;
                     l.low = 0;
                     l.high = 2000000;
                 },
                 {R::Magnitude},
                 {},
                 false},
        // thd, snr, level
        EdgeCase{"thd at its maximum", [](FrameMeasurement&, Limits& l) { l.max_thd_db = -50.0; }, {}, {}, {}},
        EdgeCase{
            "thd above its maximum", [](FrameMeasurement&, Limits& l) { l.max_thd_db = -50.01; }, {R::Thd}, {}, {}},
        EdgeCase{"thd of -infinity",
                 [](FrameMeasurement& m, Limits& l) {
                     // No distortion at all must compare as below the maximum and not as a missing
                     // figure.
                     m.figures.thd_db = -kInfinity;
                     l.max_thd_db = -120.0;
                 },
                 {},
                 {},
                 {}},
        EdgeCase{"snr at its minimum", [](FrameMeasurement&, Limits& l) { l.min_snr_db = 60.0; }, {}, {}, {}},
        EdgeCase{"snr below its minimum", [](FrameMeasurement&, Limits& l) { l.min_snr_db = 60.01; }, {R::Snr}, {}, {}},
        EdgeCase{"level on a one-point range",
                 [](FrameMeasurement&, Limits& l) {
                     // Minimum and maximum both equal the level, which passes if both ends are
                     // inclusive.
                     l.level_min_dbfs = -20.0;
                     l.level_max_dbfs = -20.0;
                 },
                 {},
                 {},
                 {}},
        EdgeCase{"level above the range",
                 [](FrameMeasurement&, Limits& l) {
                     l.level_min_dbfs = -30.0;
                     l.level_max_dbfs = -20.01;
                 },
                 {R::Level},
                 {},
                 {}},
        EdgeCase{"level below the range",
                 [](FrameMeasurement&, Limits& l) {
                     l.level_min_dbfs = -19.99;
                     l.level_max_dbfs = 0.0;
                 },
                 {R::Level},
                 {},
                 {}},
        // fail-safe: a NaN limit fails its check
        EdgeCase{"NaN maximum THD",
                 [](FrameMeasurement&, Limits& l) { l.max_thd_db = std::numeric_limits<double>::quiet_NaN(); },
                 {R::Thd},
                 {},
                 {}},
        EdgeCase{"every check failing on a clipped frame",
                 [](FrameMeasurement& m, Limits& l) {
                     // The readings against these limits: 1000 Hz for 2000, power 1000000 for at
                     // most 10, THD -50 for -60, SNR 60 for 70, level -20 for at least -10. Level
                     // and SNR stay clear of the silent and no-tone guards, which would skip the
                     // checks.
                     m.figures.clipped_samples = 12;
                     l.expect_hz = 2000;
                     l.tolerance = Tolerance{1.0, false};
                     l.low = 0;
                     l.high = 10;
                     l.max_thd_db = -60.0;
                     l.min_snr_db = 70.0;
                     l.level_min_dbfs = -10.0;
                     l.level_max_dbfs = 0.0;
                 },
                 {R::Clipped, R::Frequency, R::FrequencyTolerance, R::Magnitude, R::Thd, R::Snr, R::Level},
                 false,
                 false}));

// The whole path from samples to judgement. The rate is fixed at 48000, so the frames passed in
// must be made for it.
Judgement judge(const Frame& frame, const Limits& limits) {
    return judge_frame(measure_frame(view(frame), 48000), limits);
}

// White Gaussian noise of any level and seed fails, with no check asked
// and with checks its own readings would pass.
TEST(Guards, WhiteNoiseNeverPasses) {
    for (const double dbfs : {-50.0, -30.0, -10.0, -3.0}) {
        for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << dbfs << " dBFS RMS, seed " << seed);
            // The noise level is taken relative to a full-scale sine: -10 dBFS is 0.316 / sqrt(2)
            // = 0.224 of full scale RMS. At -3 dBFS the RMS is about half of full scale, so peaks
            // beyond twice the RMS do not fit into 16 bits.
            const Frame frame = tone_frame(std::span<const Component>{}, 48000.0,
                                           kFullScale * std::pow(10.0, dbfs / 20.0) / std::sqrt(2.0), seed);
            const FrameMeasurement m = measure_frame(view(frame), 48000);
            Limits generous;
            // The expected frequency is taken from the noise's own reading, so this check cannot
            // be what rejects it.
            generous.expect_hz = m.library.freqs.fundamental;
            generous.max_thd_db = 0.0;
            generous.level_min_dbfs = -100.0;
            generous.level_max_dbfs = 10.0;
            for (const Limits& limits : {Limits{}, generous}) {
                const Judgement judgement = judge_frame(m, limits);
                EXPECT_FALSE(judgement.pass());
                // Asks for this reason among others and not for it alone, since loud noise may
                // also be clipped.
                EXPECT_TRUE(judgement.reasons.has(Reason::NoTone)) << names(reasons_of(judgement));
            }
        }
    }
}

// Gaussian noise band-limited to 1 kHz +- 50 Hz, with no tone in it: the
// sum of sinusoids every 1 Hz across the band, each with Gaussian in-phase
// and quadrature parts.  It stands out of the rest of the band as a tone
// would, but no tone stands out of it, even checked for 1 kHz.
TEST(Guards, NarrowBandNoiseNeverPasses) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Gaussian gaussian(seed);
        std::vector<Component> band;
        // Whole numbers are exact in a double, so the loop includes 1050 and gives 101 components.
        for (double hz = 950.0; hz <= 1050.0; hz += 1.0) {
            // Drawn in two statements because both values are used twice below, and so that the
            // order of the draws is fixed for a given seed.
            const double inPhase = gaussian.next();
            const double quadrature = gaussian.next();
            // Turns the two parts into amplitude and phase. Each component has a mean power of 400
            // squared, so the 101 together have an RMS of about 400 * sqrt(101) = 4020.
            band.push_back({hz, 400.0 * std::hypot(inPhase, quadrature), std::atan2(quadrature, inPhase)});
        }
        Limits limits;
        limits.expect_hz = 1000;
        limits.min_snr_db = 30.0;
        const Judgement judgement = judge(tone_frame(band, 48000.0), limits);
        EXPECT_TRUE(judgement.reasons.has(Reason::NoTone)) << names(reasons_of(judgement));
    }
}

// A half-scale square wave is a tone with strong odd harmonics, many above
// the tenth: it is a tone, and fails THD when THD is asked for.  At 1 kHz
// its harmonics fall on whole bins; at 440 and 100 Hz the harmonics above
// 24 kHz fold back between them.
TEST(Guards, SquareWaveIsAToneWithHarmonics) {
    for (const double hz : {1000.0, 440.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        Frame square{};
        for (std::size_t n = 0; n < square.size(); ++n) {
            // The 0.1 rad keeps samples off the zero crossings, where rounding would choose the
            // sign. At 1 kHz, with 48 samples per period, it gives 24 high and 24 low.
            square[n] = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0 + 0.1) >= 0.0
                            ? std::int16_t{16384}
                            : std::int16_t{-16384};
        }
        EXPECT_EQ(names(reasons_of(judge(square, Limits{}))), "(pass)");
        Limits limits;
        // The third harmonic of a square wave is a third of its fundamental, about -9.5 dB, so a
        // maximum of -40 dB is far exceeded.
        limits.max_thd_db = -40.0;
        EXPECT_EQ(names(reasons_of(judge(square, limits))), "thd");
    }
}

TEST(Guards, ClippedSineFiresClipped) {
    // An amplitude of 40000 is beyond the 16-bit maximum of 32767, so the peaks are cut off. No
    // check is asked for, which leaves the guard's reason on its own.
    const Judgement judgement = judge(tone_frame(1000.0, 40000.0), Limits{});
    EXPECT_EQ(names(reasons_of(judgement)), "clipped");
}

TEST(Guards, CleanSineJustBelowFullScalePasses) {
    Limits limits;
    limits.expect_hz = 1000;
    limits.tolerance = Tolerance{0.1, false};
    limits.max_thd_db = -80.0;
    limits.min_snr_db = 80.0;
    const Judgement judgement = judge(tone_frame(1000.0, amplitude_at(-0.1)), limits);
    EXPECT_TRUE(judgement.pass()) << names(reasons_of(judgement));
    // An empty optional does not equal true, so this also shows that the check was run.
    EXPECT_EQ(judgement.library.freq_check, true);
}

TEST(Guards, SilenceFiresSilentAndSkipsTheChecks) {
    Limits limits;
    limits.expect_hz = 1000;
    const Judgement silence = judge(constant_frame(0), limits);
    // Both guards report: the silent one does not keep the no-tone one from being judged.
    EXPECT_EQ(names(reasons_of(silence)), "silent no_tone");
    // Empty and not false: the frequency was asked for but not checked.
    EXPECT_FALSE(silence.library.freq_check.has_value());
    // A tone 70 dB down still stands 28 dB out of its 16-bit rounding.
    EXPECT_EQ(names(reasons_of(judge(tone_frame(1000.0, amplitude_at(-70.0)), limits))), "silent");
}

}  // namespace
}  // namespace toneprobe::measure::test
