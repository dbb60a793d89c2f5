// The deconvolution of a recording of a sweep too long to transform whole
// (the response's long-sweep path), by partitions: only the stretches the
// windows read are computed, each the recording correlated (partitioned_
// correlation.hpp) with the sweep's inverse filter taken in the time
// domain.
//
// The inverse filter.  Sample k of the sweep sounds at f(k) = F1
// e^(k / (R L)), and the sweep's spectrum there is |X(f)|^2 = A^2 e^2 R^2
// L / (4 f) (A its amplitude, e its envelope at k: the stationary phase of
// an exponential sweep).  So h[k] = x[k] u(k) 4 f(k) / (A^2 R^2 L)
// correlated with the recording divides it by X as the whole-stretch G =
// B conj(X) / (|X|^2 + lambda) does, but for the ripple of X about that
// curve (which the whole stretch's division takes out and this does not:
// it matters near F1 on short sweeps, which is why they keep that path)
// and what lies outside the band (which the sweep does not reach).  u(k)
// lifts the fade-in's rise e(k) into one over half the fade,
// e(min(2k, fade-in)) / e(k) (at most 4, 1 past the fade), so that the
// response is flat from an eighth of an octave above F1 on.  The high
// orders' filter is h weighted further by B over 10 F1 ... F2 at f(k).
// The response reads the band's edges right by dividing by the stimulus's
// own reading, W (response.hpp); the noise's |G(f)|^2 then follows W
// (divided_noise_power).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sweep.hpp"

namespace toneprobe::measure::detail {

// One stretch of a deconvolved sequence: values[i] is sample first + i,
// in single precision (eight bits more than a 16-bit recording holds).
struct DeconvolvedStretch {
    std::int64_t first = 0;
    std::vector<float> values;

    // Sample n, 0 outside the stretch.
    double at(std::int64_t n) const {
        const std::int64_t i = n - first;
        return i >= 0 && i < static_cast<std::int64_t>(values.size()) ? values[static_cast<std::size_t>(i)] : 0.0;
    }
};

// Samples from..to - 1 of a deconvolved sequence, indexed as the recording.
struct Stretch {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// The length of the partitions the long-sweep path correlates in.
std::size_t sweep_partition(const SweepShape& shape);

// The recording deconvolved over the stretch; with a `bandFromHz` above 0
// the filter weighted further by B over bandFromHz ... F2 (the high orders'
// sequence, bandFromHz 10 F1).
DeconvolvedStretch deconvolve_by_partitions(const SweepShape& shape, std::span<const std::int16_t> recording,
                                            Stretch stretch, double bandFromHz);

// The stimulus itself (the sweep as played, unrounded, at its amplitude,
// its first sample at 0) deconvolved the same way over the stretch: what
// the windows read of it puts the band's edges right, as the whole
// stretch's X G does.
DeconvolvedStretch deconvolve_stimulus_by_partitions(const SweepShape& shape, Stretch stretch);

// The noise's |G(f)|^2 once the path's reading is divided by the
// stimulus's, |W| (`stimulusReading`): 1 / |X|^2.  The filter is the sweep
// weighted by a gain that varies slowly, lift / |X_sp|^2 (X_sp the
// stationary-phase curve without the fades), so W = lift |X|^2 / |X_sp|^2
// and 1 / |X|^2 = lift / (|X_sp|^2 |W|): finite at F1 and F2, where the
// fades leave the stimulus little power and the stationary-phase curve
// none.
double divided_noise_power(const SweepShape& shape, double hz, double stimulusReading);

}  // namespace toneprobe::measure::detail
