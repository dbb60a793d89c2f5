// The stepped sine's response: paths whose answers are known exactly (a
// delay, a gain and an inversion, a biquad, a memoryless polynomial), each
// step judged as a frame with the library's results beside its point; the
// guards; and the same points whatever blocks the recording comes in.
#include <bit>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "portable_math.hpp"
#include "signals.hpp"
#include "stepped_response.hpp"
#include "sweep.hpp"

namespace toneprobe::measure::test {
namespace {

// Makes a stepped sine with make_steps, sends it through a path computed here, and checks what
// SteppedAnalyser reports against the answer worked out from the path's formula. recording builds
// the path's output with its delay and noise, analysed feeds it in blocks and returns what finish
// gives, and the tests compare steps, points and guards. Stimulus and analysis both take their
// parameters from steps(), so they agree on the grid; a change there also affects the numbers
// written out in the tests, the digest among them.
constexpr double kRate = 48000.0;

StepParameters steps() {
    StepParameters p;
    p.f1_hz = 100;
    p.f2_hz = 10000;
    p.per_octave = 3;
    return p;
}

// The Audio EQ Cookbook's peaking biquad, +6 dB at 2 kHz, Q 2.
struct Peak {
    double b0, b1, b2, a1, a2;
    Peak() {
        // alpha is sin(w) / (2 Q), so the divisor is 4 at Q 2. The helpers take turns, not
        // radians, so 2000 / 48000 goes in without 2 pi.
        const double alpha = detail::sin_turns(2000 / kRate) / 4.0, c = detail::cos_turns(2000 / kRate);
        // 10^(dB/40), about 1.4125 at 6 dB. It raises the numerator and lowers the denominator, so
        // the gain at 2 kHz is its square, about 1.995.
        const double a = detail::portable_exp(6.0 / 40.0 * std::numbers::ln10);
        const double a0 = 1 + alpha / a;
        b0 = (1 + alpha * a) / a0;
        b1 = -2 * c / a0;
        b2 = (1 - alpha * a) / a0;
        a1 = -2 * c / a0;
        a2 = (1 - alpha / a) / a0;
    }
    std::complex<double> response(double hz) const {
        // z stands for one sample of delay here, hence the minus sign in the angle.
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
        return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    }
    // Works in place on its own copy, from a zero state. The output is as long as the input, so
    // the filter's ringing after the last sample is dropped.
    std::vector<double> apply(std::vector<double> x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The order matters: x1 takes the input before v is overwritten with the output, and
            // the older values move on before the newer ones replace them.
            x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
        }
        return x;
    }
};

// The stimulus through a path: `gain` times poly(x) (x full-scale 1, poly
// coefficients from x^1), then the peak when asked, `delay` samples late,
// noise at -80 dBFS.
std::vector<std::int16_t> recording(double gain, std::size_t delay, bool peak = false,
                                    std::vector<double> poly = {1.0}) {
    const std::vector<std::int16_t> stimulus = make_steps(steps());
    std::vector<double> x(stimulus.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double v = stimulus[n] / kFullScale;
        double y = 0, power = 1;
        for (const double c : poly) {
            // power runs through v, v^2, v^3, so the first coefficient scales x itself and there
            // is no constant term.
            power *= v;
            y += c * power;
        }
        x[n] = gain * kFullScale * y;
    }
    if (peak) {
        x = Peak().apply(x);
    }
    // The noise covers the whole recording, with the delay before the path's output and 2400
    // samples after it. Dividing by the root of 2 turns a sine's amplitude into its RMS, 3.28 into
    // 2.32 units, and the fixed seed repeats the same noise in each call.
    std::vector<double> noisy =
        synthesise({}, kRate, delay + x.size() + 2400, amplitude_at(-80) / std::numbers::sqrt2, 7);
    for (std::size_t n = 0; n < x.size(); ++n) {
        noisy[delay + n] += x[n];
    }
    std::vector<std::int16_t> out;
    for (const double v : noisy) {
        out.push_back(to_16_bits(v));
    }
    return out;
}

// Feeds the samples in order, the last block shorter if need be, then calls finish once. The
// default takes up to 1048576 samples in one block; block must not be 0, or the loop would not
// advance.
SteppedResponse analysed(const std::vector<std::int16_t>& samples, std::size_t block = 1 << 20) {
    SteppedAnalyser analyser(steps(), -60.0);
    for (std::size_t at = 0; at < samples.size(); at += block) {
        analyser.feed(std::span<const std::int16_t>(samples).subspan(at, std::min(block, samples.size() - at)));
    }
    return analyser.finish();
}

// Brings an angle into -180 to 180, so 359.9 counts as -0.1 and a phase near the wrap can still be
// compared.
double wrapped(double degrees) { return std::remainder(degrees, 360.0); }

TEST(SteppedResponse, EachStepIsAFrameJudgedByTheLibraryBesideItsPoint) {
    const SteppedResponse r = analysed(recording(0.5, 300));
    ASSERT_TRUE(r.response.guards.empty());
    const std::vector<double> grid = step_plan(steps()).frequencies_hz;
    ASSERT_EQ(r.steps.size(), grid.size());
    ASSERT_EQ(r.response.points.size(), grid.size());
    EXPECT_NEAR(r.response.delay_ms, 300 / kRate * 1000, 1e-9);
    EXPECT_FALSE(r.response.inverted);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const SteppedFrame& step = r.steps[i];
        EXPECT_EQ(step.frequency_hz, grid[i]);
        EXPECT_EQ(step.start, 300 + 12000 + i * 9600 + 2400) << "lead, steps and settling at 48 kHz";
        // The bin is a whole number while a step may lie between two: 100 Hz is at 8.53, nearest
        // to bin 9, hence the half-bin tolerance.
        EXPECT_NEAR(step.measurement.library.bin, grid[i] * 4096 / kRate, 0.5 + 1e-9) << grid[i];
        // FreqCheck at the step's frequency: its bins are 11.7 Hz wide, more than 5% of a step below 234 Hz.
        ASSERT_TRUE(step.judgement.library.freq_check.has_value());
        if (grid[i] >= 250) {
            EXPECT_TRUE(*step.judgement.library.freq_check) << grid[i];
        }
        const ResponsePoint& p = r.response.points[i];
        EXPECT_EQ(p.frequency_hz, grid[i]);
        EXPECT_NEAR(p.response_db, 20 * std::log10(0.5), 0.01) << grid[i];
        EXPECT_NEAR(wrapped(p.phase_deg), 0, 0.1) << grid[i];
        EXPECT_EQ(p.snr_db, step.measurement.figures.snr_db);
    }
}

TEST(SteppedResponse, ABiquadReadsAsItsExactResponseAndAnInversionAsInverted) {
    const Peak peak;
    for (const double gain : {0.4, -0.4}) {
        const SteppedResponse r = analysed(recording(gain, 1000, true));
        ASSERT_TRUE(r.response.guards.empty());
        EXPECT_EQ(r.response.inverted, gain < 0);
        // The biquad delays the signal a little itself, so the delay taken out need not be exactly
        // 1000 samples. Taking out q more turns the phase forward by 360 f q / rate: one sample at
        // 2000 Hz is 15 degrees.
        const double q = r.response.delay_ms * kRate / 1000 - 1000;  // the delay removed beyond the path's own
        for (const ResponsePoint& p : r.response.points) {
            // gain keeps its sign, so at -0.4 the expected phase includes the half turn: an
            // inversion is flagged and still shows in the phase.
            const std::complex<double> h = gain * peak.response(p.frequency_hz);
            EXPECT_NEAR(p.response_db, 20 * std::log10(std::abs(h)), 0.02) << p.frequency_hz;
            const double expected = std::arg(h) * 180 / std::numbers::pi + 360 * p.frequency_hz * q / kRate;
            EXPECT_NEAR(wrapped(p.phase_deg - expected), 0, 0.2) << p.frequency_hz;
        }
    }
}

TEST(SteppedResponse, APolynomialsHarmonicsReadAsMade) {
    // x + a2 x^2 + a3 x^3 on a sine of amplitude A: the 2nd harmonic a2 A^2 / 2, the 3rd a3 A^3 / 4, the
    // fundamental A (1 + 3 a3 A^2 / 4).
    const double amplitude = std::pow(10.0, -6.0 / 20);
    // Chosen to put the harmonics at 0.01 and 0.001 of the linear part, which holds only while
    // amplitude matches the stimulus level. The fundamental grows to 1.003, so the expected
    // readings are about -40.03 and -60.03 dB.
    const double a2 = 2 * 0.01 / amplitude, a3 = 4 * 0.001 / (amplitude * amplitude);
    const SteppedResponse r = analysed(recording(1.0, 50, false, {1.0, a2, a3}));
    ASSERT_TRUE(r.response.guards.empty());
    const double fundamental = 1 + 3 * a3 * amplitude * amplitude / 4;
    for (const ResponsePoint& p : r.response.points) {
        // harmonic_db[0] is the 2nd harmonic and [1] the 3rd; both lie within F2 only while three
        // times the frequency does.
        if (3 * p.frequency_hz <= 10000) {
            EXPECT_NEAR(p.harmonic_db[0], 20 * std::log10(a2 * amplitude / 2 / fundamental), 0.05) << p.frequency_hz;
            EXPECT_NEAR(p.harmonic_db[1], 20 * std::log10(a3 * amplitude * amplitude / 4 / fundamental), 0.1)
                << p.frequency_hz;
        }
        if (2 * p.frequency_hz > 10000) {
            EXPECT_EQ(p.harmonic_db[0], -INFINITY) << "above F2 a harmonic is not counted";
        }
    }
}

TEST(SteppedResponse, WhatHoldsNoStepsNeverPasses) {
    const std::vector<std::int16_t> good = recording(0.5, 100);
    struct Row {
        const char* fault;
        std::vector<std::int16_t> samples;
        Reason guard;
    };
    std::vector<Row> rows;
    std::vector<std::int16_t> noise;
    for (const double v : synthesise({}, kRate, good.size(), 3000, 11)) {
        noise.push_back(to_16_bits(v));
    }
    rows.push_back({"noise", noise, Reason::NoSweep});
    rows.push_back({"silence", std::vector<std::int16_t>(good.size(), 0), Reason::NoSweep});
    rows.push_back({"cut_short", std::vector<std::int16_t>(good.begin(), good.begin() + good.size() * 3 / 4),
                    Reason::NoSweep});
    rows.push_back({"clipped", recording(4.0, 100), Reason::Clipped});
    for (const Row& row : rows) {
        const SteppedResponse r = analysed(row.samples);
        EXPECT_TRUE(r.response.guards.has(row.guard)) << row.fault;
        EXPECT_TRUE(r.response.points.empty()) << row.fault;
    }
}

TEST(SteppedResponse, ThePointsDoNotDependOnTheBlocks) {
    const std::vector<std::int16_t> samples = recording(0.5, 77, true);
    const SteppedResponse whole = analysed(samples);
    const SteppedResponse blocks = analysed(samples, 1000);
    ASSERT_EQ(whole.response.points.size(), blocks.response.points.size());
    for (std::size_t i = 0; i < whole.response.points.size(); ++i) {
        const ResponsePoint& a = whole.response.points[i];
        const ResponsePoint& b = blocks.response.points[i];
        // memcmp compares bits, so 0.0 and -0.0 differ here and a NaN matches an identical NaN,
        // unlike with ==.
        EXPECT_EQ(std::memcmp(&a.response_db, &b.response_db, sizeof(double)), 0) << i;
        EXPECT_EQ(std::memcmp(&a.phase_deg, &b.phase_deg, sizeof(double)), 0) << i;
        EXPECT_EQ(std::memcmp(&a.thd_db, &b.thd_db, sizeof(double)), 0) << i;
    }
}

// The same recording gives the same bits on every build (x86-64 GCC and
// Clang, armv7, arm64): the recording made with the layer's own functions
// and integer noise, the figures, points and the library's results digested.
TEST(SteppedResponse, DigestOfAPathIsTheSameOnEveryBuild) {
    const std::vector<std::int16_t> stimulus = make_steps(steps());
    std::vector<double> x(stimulus.begin(), stimulus.end());
    for (double& v : x) {
        v *= 0.4;
    }
    x = Peak().apply(x);
    std::vector<std::int16_t> rec(555 + x.size() + 2400);
    std::uint32_t state = 43;
    for (std::size_t n = 0; n < rec.size(); ++n) {
        state = state * 1664525u + 1013904223u;
        // The top three bits give 0 to 7, so the noise runs from -3.5 to 3.5 in steps of 1, each
        // exact in a double.
        const double noise = static_cast<double>(state >> 29) - 3.5;
        rec[n] = to_16_bits((n >= 555 && n - 555 < x.size() ? x[n - 555] : 0.0) + noise);
    }
    const SteppedResponse r = analysed(rec);
    ASSERT_TRUE(r.response.guards.empty());
    std::uint64_t digest = 0xCBF29CE484222325ull;
    // Takes the eight bytes lowest first by shifting, so the CPU's byte order has no effect. The
    // order of the add calls is part of the digest.
    const auto add = [&](std::uint64_t bits) {
        for (int i = 0; i < 8; ++i) {
            digest = (digest ^ ((bits >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    };
    const auto add_double = [&](double value) { add(std::bit_cast<std::uint64_t>(value)); };
    add_double(r.response.delay_ms);
    add_double(r.response.clarity);
    for (const ResponsePoint& p : r.response.points) {
        for (const double figure : {p.frequency_hz, p.response_db, p.phase_deg, p.thd_db, p.hohd_db, p.snr_db}) {
            add_double(figure);
        }
        for (const double h : p.harmonic_db) {
            add_double(h);
        }
    }
    for (const SteppedFrame& step : r.steps) {
        add(step.measurement.library.bin);
        add(step.measurement.library.powers.fundamental);
        add(step.measurement.library.powers.second);
        add(step.measurement.library.powers.third);
    }
    // %a prints the exact value in hexadecimal, so builds whose digests differ can be compared to
    // the last bit.
    std::printf("first point %a %a %a\n", r.response.points[0].response_db, r.response.points[0].phase_deg,
                r.response.points[0].thd_db);
    EXPECT_EQ(digest, 0xc7bc41841d4f5546ull);
}

}  // namespace
}  // namespace toneprobe::measure::test
