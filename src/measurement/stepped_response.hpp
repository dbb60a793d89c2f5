// The response of a path measured with the stepped sine of sweep.hpp: each
// step's steady tone judged through the layer's frame measurement (the
// library's ApplyFFT256 bin, powers and FreqCheck beside the layer's
// figures), and read into the same points as a swept response.
//
// Definitions
// -----------
// Finding the steps.  The recording is kept (up to twice the stimulus and
//   ten seconds more: memory follows the plan, not the recording) and the
//   steps, the stimulus without its lead-in and tail, are found in it by
//   latency.hpp's find_delay: lag s, the first step at recording sample
//   s.  delay_ms: (s - the stimulus's lead-in) / rate; polarity: find_delay's
//   sign; clarity: its clarity.
// Frames.  Step i's frame is the 4096 samples from s + i step + settle:
//   measure_frame and judge_frame with FreqCheck at the step's frequency
//   (rounded to whole Hz) and the minimum level, kept beside its point.
// Points.  The frame fitted (sine_fit.hpp) at the step's bin c = f 4096 /
//   R as in + quadrature: response_db = 20 log10(A1 / the step's amplitude),
//   phase_deg the fitted phase at the frame's start less the stimulus's
//   there (2 pi f settle / R), in (-180, 180]: with the delay s removed.
//   Harmonic k (2 ... 10) fitted alone at k c to the frame less the
//   fitted constant and tone, counted while k c + 4 <=
//   2048 (the figures' band) and k f <= F2: h_k_db = 20 log10(A_k / A1),
//   -infinity when not counted; thd_db the power sum of those counted;
//   hohd_db that of the orders from 10 up to the last with k c + 4 <= 2048
//   and k f <= F2 (-infinity when none).  snr_db: the frame's figures'.
// Guards.  no_sweep: find_delay finds nothing, or a step's frame lies
//   beyond the recording; silent: every step's frame is silent; clipped: a
//   step's frame is.  A guarded response has no points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "limits.hpp"
#include "response.hpp"
#include "sweep.hpp"

namespace toneprobe::measure {

// One step, judged as a frame is.
struct SteppedFrame {
    double frequency_hz = 0;  // the step's
    std::uint64_t start = 0;  // the frame's first sample in the recording
    FrameMeasurement measurement;
    Judgement judgement;
};

struct SteppedResponse {
    SweepResponse response;  // points, guards, delay, polarity: as a sweep's
    std::vector<SteppedFrame> steps;  // one per step found (none when no_sweep)
};

class SteppedAnalyser {
public:
    // Throws std::invalid_argument for parameters step_plan refuses.
    SteppedAnalyser(const StepParameters& steps, double minLevelDbfs);
    ~SteppedAnalyser();
    SteppedAnalyser(const SteppedAnalyser&) = delete;
    SteppedAnalyser& operator=(const SteppedAnalyser&) = delete;

    // One channel's samples, in blocks of any size.
    void feed(std::span<const std::int16_t> block);

    // The response of what was fed; the analyser is spent afterwards.
    SteppedResponse finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace toneprobe::measure
