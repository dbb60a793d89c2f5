/*
 * Turns a recording of the stepped sine into a response. feed gathers samples up to a limit;
 * finish does all the analysis. It rebuilds the stimulus from the stored parameters, finds its
 * steps in the recording, then cuts one frame per step, judges it and fits sinusoids to it for a
 * response point. Frame positions come from the StepPlan, so the constructor's parameters must be
 * those of the stimulus that was played.
 */
#include "stepped_response.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "frame_measurement.hpp"
#include "latency.hpp"
#include "portable_math.hpp"
#include "sine_fit.hpp"

namespace toneprobe::measure {

struct SteppedAnalyser::State {
    StepParameters parameters;
    StepPlan plan;
    double minLevelDbfs = kDefaultMinLevelDbfs;
    std::vector<std::int16_t> recording;
    std::size_t keep = 0;  // samples of the recording kept at most
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBandBins = 2048.0;

// The amplitude of the sinusoid fitted to the frame near `bin`, and its
// phase at the frame's start as sin(phase + ...), in radians.
struct Fitted {
    double amplitude = 0;
    double phase = 0;
};

Fitted fitted(const detail::SineFit& fit) {
    const detail::Sinusoid& s = fit.sinusoids[0];
    // in_phase cos + quadrature sin = A sin(w n + phase): in_phase = A sin phase, quadrature = A cos phase.
    return {std::sqrt(s.amplitude_squared()), detail::portable_atan2(s.in_phase, s.quadrature)};
}

// Fits one sinusoid without neighbours. The fit moves a quarter of a bin per iteration, five times
// at most, so it ends within 1.25 bins of the start.
detail::SineFit fit_at(std::span<const double, kFrameLength> frame, double bin) {
    const std::array<double, 1> start{bin};
    return detail::fit_sinusoids(frame, start);
}

double db(double ratio) { return 20.0 * detail::portable_log10(ratio); }

// Brings an angle into (-180, 180]: 190 becomes -170, and -180 becomes 180.
double wrapped_degrees(double radians) {
    double degrees = radians * 180.0 / kPi;
    while (degrees > 180.0) {
        degrees -= 360.0;
    }
    while (degrees <= -180.0) {
        degrees += 360.0;
    }
    return degrees;
}

ResponsePoint point_of(std::span<const std::int16_t, kFrameLength> samples, const StepPlan& plan, double f2,
                       double hz, const Figures& figures) {
    std::array<double, kFrameLength> frame{};
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        // The samples stay in 16-bit units, those of plan.amplitude, so the response ratio below
        // needs no scaling.
        frame[n] = samples[n];
    }
    const double rate = plan.sample_rate;
    const double bin = hz * static_cast<double>(kFrameLength) / rate;
    const detail::SineFit toneFit = fit_at(frame, bin);
    const Fitted tone = fitted(toneFit);
    // The harmonics are fitted to what the tone leaves, so that none takes
    // in the tone's own leakage through the fit's window.
    std::array<double, kFrameLength> residual{};
    detail::subtract_tone(frame, toneFit, residual);
    ResponsePoint p;
    p.frequency_hz = hz;
    p.response_db = db(tone.amplitude / plan.amplitude);
    // The stimulus's phase at the frame's start: its step began at phase 0.
    const double turns = hz * static_cast<double>(plan.settle_samples) / rate;
    // The frame starts settle_samples into its step, so the stimulus has already turned by that
    // much. At 997 Hz with 2400 samples at 48000 Hz, turns is 49.85, and 0.85 turns (306 degrees)
    // are taken off.
    p.phase_deg = wrapped_degrees(tone.phase - 2.0 * kPi * (turns - std::floor(turns)));
    p.snr_db = figures.snr_db;
    // Both limits tighten as k grows, so the loop ends at the first refusal and the counted orders
    // run from 2 without gaps. For 1000 Hz at 48000 Hz, bin is 85.33 and the band allows k up to
    // 23; an F2 of 20000 Hz lowers that to 20.
    const auto counted = [&](unsigned k) { return k * bin + 4.0 <= kBandBins && k * hz <= f2; };
    double harmonics = 0, high = 0;
    bool anyHigh = false;
    for (unsigned k = 2; counted(k); ++k) {
        const double power = tone.amplitude > 0 ? [&] {
            const double a = fitted(fit_at(residual, k * bin)).amplitude / tone.amplitude;
            return a * a;
        }()
                                                : 0.0;
        if (k <= kHighestReportedHarmonic) {
            p.harmonic_db[k - 2] = 10.0 * detail::portable_log10(power);
            harmonics += power;
            ++p.harmonics_counted;
        }
        if (k >= 10) {
            high += power;
            anyHigh = true;
        }
    }
    // Orders 2 to harmonics_counted + 1 are set already: with 3 counted, this starts at order 5.
    for (unsigned k = p.harmonics_counted + 2; k <= kHighestReportedHarmonic; ++k) {
        p.harmonic_db[k - 2] = -std::numeric_limits<double>::infinity();
    }
    p.thd_db = p.harmonics_counted > 0 ? 10.0 * detail::portable_log10(harmonics)
                                       : -std::numeric_limits<double>::infinity();
    p.hohd_db = anyHigh ? 10.0 * detail::portable_log10(high) : -std::numeric_limits<double>::infinity();
    return p;
}

}  // namespace

SteppedAnalyser::SteppedAnalyser(const StepParameters& steps, double minLevelDbfs) : state_(std::make_unique<State>()) {
    state_->parameters = steps;
    state_->plan = step_plan(steps);
    state_->minLevelDbfs = minLevelDbfs;
    const StepPlan& plan = state_->plan;
    const std::size_t total = plan.lead_samples + plan.frequencies_hz.size() * plan.step_samples + plan.tail_samples;
    // A 10 s stimulus at 48000 Hz gives a limit of 1440000 samples, or 30 s.
    state_->keep = 2 * total + 10 * static_cast<std::size_t>(plan.sample_rate);
}

// Defined here because unique_ptr needs the complete State to delete it.
SteppedAnalyser::~SteppedAnalyser() = default;

void SteppedAnalyser::feed(std::span<const std::int16_t> block) {
    std::vector<std::int16_t>& kept = state_->recording;
    // The min keeps the unsigned subtraction from wrapping. With keep at 1000 and 900 samples
    // held, a block of 256 adds its first 100 and the rest is dropped.
    const std::size_t room = state_->keep - std::min(state_->keep, kept.size());
    kept.insert(kept.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(room, block.size())));
}

SteppedResponse SteppedAnalyser::finish() {
    const StepPlan& plan = state_->plan;
    const std::vector<std::int16_t>& recording = state_->recording;
    SteppedResponse result;
    SweepResponse& response = result.response;
    const std::vector<std::int16_t> stimulus = make_steps(state_->parameters);
    const std::size_t stepsLength = plan.frequencies_hz.size() * plan.step_samples;
    // Without the lead-in, the lag found is the position of the first step itself.
    const std::span<const std::int16_t> steps(stimulus.data() + plan.lead_samples, stepsLength);
    const std::optional<Delay> found = find_delay(steps, recording, plan.sample_rate);
    if (!found) {
        response.guards.add(Reason::NoSweep);
        return result;
    }
    response.clarity = found->clarity;
    response.inverted = found->inverted;
    // Subtracted as doubles so that the delay can be negative: steps found at 4800 with a lead-in
    // of 24000 at 48000 Hz give -400 ms.
    response.delay_ms = (static_cast<double>(found->samples) - static_cast<double>(plan.lead_samples)) * 1000.0 /
                        plan.sample_rate;
    bool allSilent = true;
    for (std::size_t i = 0; i < plan.frequencies_hz.size(); ++i) {
        // step_plan makes a step long enough for settling, frame and fall, so the frame ends
        // before the tone fades.
        const std::uint64_t start = found->samples + i * plan.step_samples + plan.settle_samples;
        // start grows with i, so once one frame runs past the recording, the later ones would too.
        if (start + kFrameLength > recording.size()) {
            response.guards.add(Reason::NoSweep);
            break;
        }
        const std::span<const std::int16_t, kFrameLength> frame(recording.data() + start, kFrameLength);
        SteppedFrame step;
        step.frequency_hz = plan.frequencies_hz[i];
        step.start = start;
        step.measurement = measure_frame(frame, plan.sample_rate);
        Limits limits;
        limits.min_level_dbfs = state_->minLevelDbfs;
        limits.expect_hz = static_cast<std::uint32_t>(std::llround(step.frequency_hz));
        step.judgement = judge_frame(step.measurement, limits);
        allSilent = allSilent && step.judgement.reasons.has(Reason::Silent);
        if (step.judgement.reasons.has(Reason::Clipped)) {
            response.guards.add(Reason::Clipped);
        }
        response.points.push_back(
            point_of(frame, plan, state_->parameters.f2_hz, step.frequency_hz, step.measurement.figures));
        result.steps.push_back(step);
    }
    if (allSilent) {
        response.guards.add(Reason::Silent);
    }
    // Only the points are cleared; the steps judged so far stay in result.steps.
    if (!response.guards.empty()) {
        response.points.clear();
    }
    return result;
}

}  // namespace toneprobe::measure
