// The least-squares fit of a constant and a few sinusoids of free frequency
// to one frame, weighted by the Hann window: IEEE Std 1057's four-parameter
// sine fit, extended to several sinusoids fitted together, solved by Gauss-Newton iterations from
// frequencies estimated beforehand.  Fitting a sinusoid next to the tone
// together with it keeps the tone's fit from taking in part of its
// neighbour.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "figures.hpp"

namespace toneprobe::measure::detail {

inline constexpr std::size_t kMaxSinusoids = 3;

// in_phase cos(2 pi bin n / 4096) + quadrature sin(2 pi bin n / 4096).
struct Sinusoid {
    double bin = 0;
    double in_phase = 0;
    double quadrature = 0;
    double amplitude_squared() const { return in_phase * in_phase + quadrature * quadrature; }
};

struct SineFit {
    double constant = 0;
    std::array<Sinusoid, kMaxSinusoids> sinusoids{};  // [0] is the tone
    std::size_t count = 0;
};

// Fits x[n] ~ constant + sum of the sinusoids, starting from the bins given
// (the first is the tone, the others its neighbours, each at least half a
// bin from it).  Each iteration moves a frequency by a quarter of a bin at
// most, and keeps each neighbour on the side of the tone it started on and
// half a bin from it at least.  At most five iterations: fewer when no bin
// moves by 1e-5 bins (Gauss-Newton's error is then about that step's
// square, and the amplitudes fit already), or when an iteration's
// equations are singular; else the amplitudes are fitted once more at the
// final bins.
SineFit fit_sinusoids(std::span<const double, kFrameLength> x, std::span<const double> startBins);

// residual[n] = x[n] - the fitted constant - the fitted tone: what is not
// the tone, its neighbours included.
void subtract_tone(std::span<const double, kFrameLength> x, const SineFit& fit,
                   std::span<double, kFrameLength> residual);

}  // namespace toneprobe::measure::detail
