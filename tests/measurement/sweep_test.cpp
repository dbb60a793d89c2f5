// The stimuli: the synchronised sweep against its own equations, computed
// here independently in long double; the refusals; the stepped sine's grid
// and layout; and the bits of a fixed sweep, the same on every build.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sweep.hpp"

namespace toneprobe::measure::test {
namespace {

// 64-bit FNV-1a over the samples, each fed low byte first by shifting, so the digest doesn't
// depend on the byte order of the machine. The order of the samples counts, and an empty vector
// returns the starting state.
std::uint64_t fnv1a(const std::vector<std::int16_t>& samples) {
    std::uint64_t state = 0xCBF29CE484222325ull;
    for (const std::int16_t s : samples) {
        // Going through the unsigned type keeps the two's complement bits and stops the shift from
        // bringing in sign bits: -2 becomes 0xFFFE, fed as 0xFE and then 0xFF.
        const auto bits = static_cast<std::uint16_t>(s);
        for (int i = 0; i < 2; ++i) {
            state = (state ^ ((bits >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    }
    return state;
}

TEST(Sweep, IsSynchronisedAndSweepsFromF1ToF2) {
    struct Row {
        double f1, f2, seconds;
        std::uint32_t rate;
    };
    // Three of the four rows end exactly at half their sample rate, the highest F2 that is still
    // accepted.
    for (const Row row : {Row{20, 20000, 1.0, 48000}, Row{10, 24000, 2.5, 48000}, Row{100, 8000, 0.3, 16000},
                          Row{50, 22050, 10.0, 44100}}) {
        SCOPED_TRACE(row.f1);
        SweepParameters p;
        p.f1_hz = row.f1;
        p.f2_hz = row.f2;
        p.seconds = row.seconds;
        p.sample_rate = row.rate;
        const SweepShape shape = sweep_shape(p);
        // F1 L whole, and T = L ln(F2 / F1) within a sample of the nearest
        // synchronised duration to the one asked.
        const long double l = static_cast<long double>(shape.f1_l) / row.f1;
        EXPECT_NEAR(static_cast<double>(l), shape.rate_l, 1e-12);
        // The L that would give exactly the duration asked. Making F1 L whole moves it by at most
        // half, so L moves by at most 0.5 / F1. For 20 to 20000 Hz in 1 s, L is 1 / 6.9078 =
        // 0.14476 and F1 L is 2.895, which becomes 3. So L is 0.15 and the sweep lasts 1.0362 s.
        const long double exactL = row.seconds / std::log(static_cast<long double>(row.f2) / row.f1);
        EXPECT_LE(std::fabs(static_cast<double>(l - exactL)), 0.5 / row.f1 + 1e-12);
        const long double t = l * std::log(static_cast<long double>(row.f2) / row.f1);
        // The length is T times the rate, rounded to a whole sample: in the first row 49735.84
        // becomes 49736.
        EXPECT_NEAR(static_cast<double>(shape.sweep_samples), static_cast<double>(t * row.rate), 0.5);

        // Each sample is the sweep's equation, evaluated here in long double.
        const std::vector<double> sweep = heard_sweep(shape, 0.0, shape.sweep_samples);
        double worst = 0;
        // The equation alone holds only between the fades, which scale the samples. The end is
        // tested by adding to n, because subtracting unsigned sizes could wrap around.
        for (std::size_t n = shape.fade_in_samples; n + shape.fade_out_samples < shape.sweep_samples; n += 7) {
            const long double time = static_cast<long double>(n) / row.rate;
            // The phase starts at 0 when time is 0. expm1 keeps the digits that exp(x) - 1 would
            // lose while time / l is small.
            const long double phase = 2.0L * std::numbers::pi_v<long double> * row.f1 * l * std::expm1(time / l);
            worst = std::max(worst, std::fabs(sweep[n] - static_cast<double>(std::sin(phase))));
        }
        EXPECT_LT(worst, 1e-9);
        // The synchronisation: the sweep's 2nd and 3rd harmonics at time t are
        // the sweep L ln k later: sin(k phi(t)) = x(t + L ln k).
        for (const int k : {2, 3}) {
            // With c = 2 pi F1 L, k phi(t) is c (k e^(t/L) - k) and phi(t + L ln k) is c (k
            // e^(t/L) - 1). They differ by 2 pi F1 L (k - 1), a whole number of turns only because
            // F1 L is whole. That is why the sines below are compared and not the phases.
            const long double shift = l * std::log(static_cast<long double>(k));
            // Both the time and its shifted partner stay 0.01 s inside the ends of the sweep.
            for (long double time = 0.01L; time + shift < t - 0.01L; time += t / 17) {
                const long double phi = 2.0L * std::numbers::pi_v<long double> * row.f1 * l * std::expm1(time / l);
                const long double later =
                    2.0L * std::numbers::pi_v<long double> * row.f1 * l * std::expm1((time + shift) / l);
                EXPECT_NEAR(static_cast<double>(std::sin(k * phi)), static_cast<double>(std::sin(later)), 1e-6);
            }
        }
    }
}

TEST(Sweep, SamplesAreTheRoundedSweepAtItsLevelBetweenSilences) {
    SweepParameters p;
    p.level_dbfs = -6.0;
    p.lead_seconds = 0.3;
    p.tail_seconds = 0.5;
    const SweepShape shape = sweep_shape(p);
    const std::vector<std::int16_t> samples = make_sweep(p);
    ASSERT_EQ(samples.size(), shape.lead_samples + shape.sweep_samples + shape.tail_samples);
    EXPECT_EQ(shape.lead_samples, 14400u);
    EXPECT_EQ(shape.tail_samples, 24000u);
    const std::vector<double> sweep = heard_sweep(shape, 0.0, shape.sweep_samples);
    // Full scale is 32768, so -6 dBFS gives 32768 x 0.501187 = 16422.9, and the peak expected
    // below is 16423.
    const double amplitude = 32768.0 * std::pow(10.0, -6.0 / 20.0);
    int peak = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // These two bounds split the output into lead, sweep and tail. Inside the sweep, an index
        // less lead_samples is the index into heard_sweep's result.
        if (n < shape.lead_samples || n >= shape.lead_samples + shape.sweep_samples) {
            ASSERT_EQ(samples[n], 0) << n;
            continue;
        }
        const double exact = amplitude * sweep[n - shape.lead_samples];
        // Half a step is the most that rounding to the nearest integer can move a value. The
        // assertion ends the test at the first bad sample, so a broken sweep doesn't print
        // thousands of failures.
        ASSERT_LE(std::fabs(samples[n] - exact), 0.5) << n;
        peak = std::max(peak, std::abs(static_cast<int>(samples[n])));
    }
    // Some sample has to reach the rounded amplitude itself, so the sweep is neither quieter than
    // asked nor held down by its fades.
    EXPECT_EQ(peak, static_cast<int>(std::round(amplitude)));
    // The fades start at 0 and end a sample before 0.
    EXPECT_EQ(samples[shape.lead_samples], 0);
    EXPECT_LE(std::abs(samples[shape.lead_samples + shape.sweep_samples - 1]), 1);
}

// The tolerances in the other tests let a value near a half round either way; a digest doesn't. A
// change to the arithmetic that flips one sample's last bit shows up here, and a deliberate change
// to the samples needs new constants.
TEST(Sweep, IsTheSameBitsOnEveryBuild) {
    SweepParameters p;
    EXPECT_EQ(fnv1a(make_sweep(p)), 0x3c7f744d6d731e8bull);
    p.f1_hz = 10;
    p.f2_hz = 24000;
    p.seconds = 10;
    p.level_dbfs = -1;
    EXPECT_EQ(fnv1a(make_sweep(p)), 0xcd000bf14fc2695eull);
}

TEST(Sweep, RefusesWhatSixteenBitSamplesCannotHold) {
    struct Row {
        const char* fault;
        SweepParameters p;
        const char* message;
    };
    const SweepParameters base;
    // Each row starts from a fresh copy of the defaults and changes only what its fault needs, so
    // one row can't affect another.
    auto with = [&](auto change) {
        SweepParameters p = base;
        change(p);
        return p;
    };
    // In the row too short for its range, F1 is 1 Hz and F1 L is 0.1 / ln(F2), which rounds to 0
    // for any F2 above 1.3 Hz. The NaN row matters because every ordered comparison with NaN is
    // false.
    const Row rows[] = {
        {"F2 above Nyquist", with([](SweepParameters& p) { p.f2_hz = 24001; }), "Nyquist"},
        {"F2 not above F1", with([](SweepParameters& p) { p.f2_hz = 20; }), "above F1"},
        {"F1 below 1 Hz", with([](SweepParameters& p) { p.f1_hz = 0.5; }), "F1"},
        {"too short", with([](SweepParameters& p) { p.seconds = 0.05; }), "duration"},
        {"too short for its range", with([](SweepParameters& p) { p.f1_hz = 1; p.seconds = 0.1; }), "too short"},
        {"above full scale", with([](SweepParameters& p) { p.level_dbfs = 0.5; }), "level"},
        {"NaN level", with([](SweepParameters& p) { p.level_dbfs = std::nan(""); }), "level"},
        {"rate 0", with([](SweepParameters& p) { p.sample_rate = 0; }), "rate"},
        {"negative lead", with([](SweepParameters& p) { p.lead_seconds = -1; }), "lead"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        try {
            make_sweep(row.p);
            // Reached only when make_sweep returns. An exception of another type isn't caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(row.message), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

TEST(SteppedSine, StepsOnTheBaseTenGridEachSteadyForOneFrameAfterSettling) {
    StepParameters p;
    p.f1_hz = 100;
    p.f2_hz = 10000;
    // Three steps an octave stand for ten a decade: neighbours are 10^(1/10) = 1.2589 apart, and
    // three such steps make 1.9953, not quite 2. Two decades with both ends included give 2 x 10 +
    // 1 = 21 frequencies.
    p.per_octave = 3;
    const StepPlan plan = step_plan(p);
    ASSERT_EQ(plan.frequencies_hz.size(), 21u);  // 100, 125.9, ... 10000: two decades of ten
    for (std::size_t i = 0; i < plan.frequencies_hz.size(); ++i) {
        EXPECT_NEAR(plan.frequencies_hz[i], 100.0 * std::pow(10.0, static_cast<double>(i) / 10.0), 1e-9);
    }
    const std::vector<std::int16_t> samples = make_steps(p);
    ASSERT_EQ(samples.size(), plan.lead_samples + 21 * plan.step_samples + plan.tail_samples);
    // Each step's analysed frame is the steady tone, sample for sample.
    for (std::size_t i = 0; i < plan.frequencies_hz.size(); i += 5) {
        const std::size_t first = plan.lead_samples + i * plan.step_samples + plan.settle_samples;
        for (std::size_t n = 0; n < 4096; ++n) {
            // The phase runs from the start of the step, not from the start of the frame, so the
            // settling part already belongs to the same tone.
            const std::size_t inStep = plan.settle_samples + n;
            const long double exact = plan.amplitude * std::sin(2.0L * std::numbers::pi_v<long double> *
                                                                 plan.frequencies_hz[i] * inStep / plan.sample_rate);
            ASSERT_LE(std::fabs(samples[first + n] - static_cast<double>(exact)), 0.5 + 1e-6) << i << " " << n;
        }
    }
    // Too short for a frame after settling; no frequency of the grid in range.
    p.step_seconds = 0.1;
    EXPECT_THROW(step_plan(p), std::invalid_argument);
    // Back to a length that works, so that the next refusal comes from the range. At one step an
    // octave the grid's neighbours are about a factor of 2 apart, while 1100 / 1010 is only 1.09,
    // so the range can fall between two of them.
    p.step_seconds = 0.2;
    p.f1_hz = 1010;
    p.f2_hz = 1100;
    p.per_octave = 1;
    EXPECT_THROW(step_plan(p), std::invalid_argument);
    p.per_octave = 0;
    EXPECT_THROW(step_plan(p), std::invalid_argument);
}

}  // namespace
}  // namespace toneprobe::measure::test
