/*
 * Makes two test signals as 16-bit samples: an exponential sine sweep and a stepped sine.
 * sweep_shape and step_plan check the parameters, throw std::invalid_argument for those they
 * refuse, and turn durations and level into sample counts and an amplitude, from which the
 * generators work. Phases are computed in turns from the sample index, not summed from sample to
 * sample, so rounding errors do not build up along a signal.
 */
#include "sweep.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "portable_math.hpp"

namespace toneprobe::measure {
namespace {

using detail::cos_turns;
using detail::portable_exp;
using detail::portable_log;
using detail::portable_log10;
using detail::sin_turns;

constexpr double kLn10 = 2.30258509299404568402;

constexpr double kMaxSweepSeconds = 600.0;
constexpr double kMaxSilenceSeconds = 600.0;
constexpr double kStepRampSeconds = 0.005;

// Round half away from zero and hold to the 16-bit range.
std::int16_t round_to_16_bits(double value) {
    // Held to the range before the cast, since converting an out-of-range double to an integer is
    // undefined.
    const double rounded = std::round(value);
    return static_cast<std::int16_t>(rounded > 32767.0 ? 32767.0 : rounded < -32768.0 ? -32768.0 : rounded);
}

// round(seconds * rate) for a checked, non-negative duration.
std::size_t samples_of(double seconds, std::uint32_t rate) {
    return static_cast<std::size_t>(std::llround(seconds * rate));
}

// The range tests have the form !(wanted), so a NaN is refused too. F2 is compared with rate /
// 2.0, which keeps the half of an odd rate: 5512.5 Hz at 11025, though the message prints 5512.
void check_common(const char* what, double f1, double f2, double level, std::uint32_t rate, double lead,
                  double tail) {
    const std::string name(what);
    if (rate == 0) {
        throw std::invalid_argument(name + ": the sample rate must be above 0");
    }
    if (!(f1 >= 1.0)) {
        throw std::invalid_argument(name + ": F1 must be 1 Hz or more");
    }
    if (!(f2 > f1)) {
        throw std::invalid_argument(name + ": F2 must be above F1");
    }
    if (!(f2 <= rate / 2.0)) {
        throw std::invalid_argument(name + ": F2 must not be above Nyquist (" + std::to_string(rate / 2) + " Hz)");
    }
    if (!(level <= 0.0 && level >= -90.0)) {
        throw std::invalid_argument(name + ": the level must be from -90 to 0 dBFS");
    }
    if (!(lead >= 0.0 && lead <= kMaxSilenceSeconds && tail >= 0.0 && tail <= kMaxSilenceSeconds)) {
        throw std::invalid_argument(name + ": the lead-in and tail must be from 0 to 600 s");
    }
}

// 0 dBFS gives 32768, one above the largest 16-bit sample, so round_to_16_bits holds such peaks at
// 32767; -20 dBFS gives 3276.8.
double amplitude_of(double dbfs) { return 32768.0 * portable_exp(dbfs / 20.0 * kLn10); }

// A half-Hann ramp: 0 at x = 0, 1 at x = 1.
double ramp(double x) { return 0.5 - 0.5 * cos_turns(0.5 * x); }

}  // namespace

SweepShape sweep_shape(const SweepParameters& p) {
    check_common("sweep", p.f1_hz, p.f2_hz, p.level_dbfs, p.sample_rate, p.lead_seconds, p.tail_seconds);
    if (!(p.seconds >= kMinSweepSeconds && p.seconds <= kMaxSweepSeconds)) {
        throw std::invalid_argument("sweep: the duration must be from 0.1 to 600 s");
    }
    // The natural logarithm of the ratio, not a count of octaves: 6.91 for 20 to 20000 Hz.
    const double octaves = portable_log(p.f2_hz / p.f1_hz);
    // F1 L is made whole and L follows from it, so the length shifts a little: 20 to 20000 Hz in
    // 10 s gives 28.95, rounded to 29, hence L = 1.45 s and a sweep of 10.016 s. With F1 L whole,
    // the phase L ln k seconds later is k times the present phase plus whole turns, which lines
    // the sweep up with its harmonic k.
    const double f1l = std::round(p.f1_hz * p.seconds / octaves);
    if (f1l < 1.0) {
        throw std::invalid_argument("sweep: too short for its range: F1 * T / ln(F2 / F1) must reach 1");
    }
    SweepShape shape;
    shape.f1_hz = p.f1_hz;
    shape.f2_hz = p.f2_hz;
    shape.f1_l = static_cast<std::uint64_t>(f1l);
    shape.rate_l = f1l / p.f1_hz;
    shape.sample_rate = p.sample_rate;
    shape.sweep_samples = samples_of(shape.rate_l * octaves, p.sample_rate);
    shape.lead_samples = samples_of(p.lead_seconds, p.sample_rate);
    shape.tail_samples = samples_of(p.tail_seconds, p.sample_rate);
    // The sweep climbs an octave in L ln 2 seconds, so it fades in over a quarter octave and out
    // over a twenty-fourth: 12061 and 2010 samples for L = 1.45 s at 48000 Hz.
    shape.fade_in_samples = samples_of(shape.rate_l * 0.69314718055994530942 / 4.0, p.sample_rate);
    shape.fade_out_samples = samples_of(shape.rate_l * 0.69314718055994530942 / 24.0, p.sample_rate);
    // sweep_envelope divides by both lengths and applies one fade at a time, so neither may be
    // zero and they may not overlap.
    if (shape.fade_in_samples < 2 || shape.fade_out_samples < 2 ||
        shape.fade_in_samples + shape.fade_out_samples > shape.sweep_samples) {
        throw std::invalid_argument("sweep: too short at this rate for its fades");
    }
    shape.amplitude = amplitude_of(p.level_dbfs);
    return shape;
}

// n may be fractional. The fade-out reaches 0 at the sweep's end, one sample past the last, whose
// gain is still ramp(1 / fadeOut).
double sweep_envelope(const SweepShape& shape, double n) {
    const double fadeIn = static_cast<double>(shape.fade_in_samples);
    const double fadeOut = static_cast<double>(shape.fade_out_samples);
    const double end = static_cast<double>(shape.sweep_samples);
    return n < fadeIn ? ramp(n / fadeIn) : end - n <= fadeOut ? ramp((end - n) / fadeOut) : 1.0;
}

// out[0] is the recorder's sample `from`, so a part equals the same stretch of the whole. drift
// must be above -1; a positive one stretches the sweep: at 0.0001, recorder sample 100010 is
// player sample 100000.
void heard_sweep_part(const SweepShape& shape, double drift, std::size_t from, std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
    const double rate = static_cast<double>(shape.sample_rate);
    const double end = static_cast<double>(shape.sweep_samples);
    const double f1l = static_cast<double>(shape.f1_l);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The player's sample position of the recorder's sample m.
        const double n = static_cast<double>(from + i) / (1.0 + drift);
        // n grows with i, so the rest of out lies past the sweep and keeps its zeros.
        if (n >= end) {
            break;
        }
        // The phase in turns, F1 L (e^(t / L) - 1), its whole turns dropped
        // before the sine so that its argument stays small.
        const double turns = f1l * (portable_exp(n / (rate * shape.rate_l)) - 1.0);
        const double fraction = turns - std::floor(turns);
        out[i] = sweep_envelope(shape, n) * sin_turns(fraction);
    }
}

std::vector<double> heard_sweep(const SweepShape& shape, double drift, std::size_t length) {
    std::vector<double> sweep(length);
    heard_sweep_part(shape, drift, 0, sweep);
    return sweep;
}

std::vector<std::int16_t> make_sweep(const SweepParameters& parameters) {
    const SweepShape shape = sweep_shape(parameters);
    const std::vector<double> sweep = heard_sweep(shape, 0.0, shape.sweep_samples);
    std::vector<std::int16_t> samples(shape.total_samples(), 0);
    for (std::size_t n = 0; n < shape.sweep_samples; ++n) {
        samples[shape.lead_samples + n] = round_to_16_bits(shape.amplitude * sweep[n]);
    }
    return samples;
}

std::vector<double> log_grid(double f1Hz, double f2Hz, unsigned perOctave) {
    // Grid index i is 1000 * 10^(i / perDecade) Hz.
    const double perDecade = 10.0 * perOctave / 3.0;
    // The 0.1 % margin keeps a grid frequency equal to a limit despite rounding: F1 = 100 Hz with
    // 3 per octave gives ceil(-10.004) = -10, which is 100 Hz.
    const auto first = static_cast<long>(std::ceil(perDecade * portable_log10(f1Hz / 1000.0 / 1.001)));
    const auto last = static_cast<long>(std::floor(perDecade * portable_log10(f2Hz / 1000.0 * 1.001)));
    std::vector<double> grid;
    for (long i = first; i <= last; ++i) {
        // 10^(3 i / (10 N)) as a whole power of ten, exact, times the rest.
        const long numerator = 3 * i, denominator = 10 * static_cast<long>(perOctave);
        // Rounds down where C++ division rounds toward zero, so rest is not negative. For i = -17
        // and 3 per octave, -51 / 30 gives whole = -2 and rest = 9: 1000 / 100 times 10^0.3, or
        // 19.95 Hz.
        const long whole = numerator >= 0 ? numerator / denominator : -((-numerator + denominator - 1) / denominator);
        const long rest = numerator - whole * denominator;
        double power = 1.0;  // 10^|whole|, exact
        for (long k = 0; k < std::abs(whole); ++k) {
            power *= 10.0;
        }
        const double decade = whole >= 0 ? 1000.0 * power : 1000.0 / power;
        grid.push_back(rest == 0 ? decade
                                 : decade * portable_exp(static_cast<double>(rest) / static_cast<double>(denominator) *
                                                         kLn10));
    }
    return grid;
}

StepPlan step_plan(const StepParameters& p) {
    check_common("stepped sine", p.f1_hz, p.f2_hz, p.level_dbfs, p.sample_rate, p.lead_seconds, p.tail_seconds);
    if (p.per_octave == 0 || p.per_octave > 48) {
        throw std::invalid_argument("stepped sine: the steps per octave must be from 1 to 48");
    }
    if (!(p.settle_seconds >= 0.0 && p.step_seconds <= kMaxSweepSeconds)) {
        throw std::invalid_argument("stepped sine: the settling time must be 0 or more and a step at most 600 s");
    }
    StepPlan plan;
    plan.sample_rate = p.sample_rate;
    plan.lead_samples = samples_of(p.lead_seconds, p.sample_rate);
    plan.tail_samples = samples_of(p.tail_seconds, p.sample_rate);
    plan.settle_samples = samples_of(p.settle_seconds, p.sample_rate);
    plan.step_samples = samples_of(p.step_seconds, p.sample_rate);
    const std::size_t ramp = samples_of(kStepRampSeconds, p.sample_rate);
    // step_seconds is tested itself because a negative count would wrap to a huge unsigned one and
    // pass the length test. With 0.1 s of settling at 48000 Hz, a step needs 4800 + 4096 + 240 =
    // 9136 samples.
    if (!(p.step_seconds > 0.0) || plan.step_samples < plan.settle_samples + 4096 + ramp ||
        plan.settle_samples < ramp) {
        throw std::invalid_argument(
            "stepped sine: a step must hold its settling time (at least 5 ms) and one 4096-sample frame before "
            "its 5 ms fall");
    }
    for (const double hz : log_grid(p.f1_hz, p.f2_hz, p.per_octave)) {
        // With F2 at Nyquist, log_grid's margin can yield a frequency at or just above it, which
        // is left out here.
        if (hz < p.sample_rate / 2.0) {
            plan.frequencies_hz.push_back(hz);
        }
    }
    if (plan.frequencies_hz.empty()) {
        throw std::invalid_argument("stepped sine: no grid frequency lies from F1 to F2");
    }
    plan.amplitude = amplitude_of(p.level_dbfs);
    return plan;
}

// Each step starts at phase 0 on its own first sample; point_of in stepped_response.cpp relies on
// this when it removes the stimulus's phase.
std::vector<std::int16_t> make_steps(const StepParameters& parameters) {
    const StepPlan plan = step_plan(parameters);
    const std::size_t ramp_samples = samples_of(kStepRampSeconds, plan.sample_rate);
    std::vector<std::int16_t> samples(
        plan.lead_samples + plan.frequencies_hz.size() * plan.step_samples + plan.tail_samples, 0);
    for (std::size_t i = 0; i < plan.frequencies_hz.size(); ++i) {
        const double cyclesPerSample = plan.frequencies_hz[i] / plan.sample_rate;
        for (std::size_t n = 0; n < plan.step_samples; ++n) {
            // The distance to the nearer end, so one formula shapes both rise and fall. With a
            // 240-sample ramp, edge 120 gives a gain of 0.5.
            const std::size_t edge = std::min(n, plan.step_samples - 1 - n);
            const double envelope =
                edge < ramp_samples ? ramp(static_cast<double>(edge) / static_cast<double>(ramp_samples)) : 1.0;
            // Turns of the step's tone at sample n, whole turns dropped.
            const double turns = cyclesPerSample * static_cast<double>(n);
            const double fraction = turns - std::floor(turns);
            samples[plan.lead_samples + i * plan.step_samples + n] =
                round_to_16_bits(plan.amplitude * envelope * sin_turns(fraction));
        }
    }
    return samples;
}

}  // namespace toneprobe::measure
