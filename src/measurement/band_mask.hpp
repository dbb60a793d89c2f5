// The band the response's deconvolution keeps.
#pragma once

namespace toneprobe::measure::detail {

// B(f): 1 from F1 to F2, half-cosine roll-offs over a third of an octave
// outside them, none beyond Nyquist.
double band_mask(double hz, double f1, double f2);

}  // namespace toneprobe::measure::detail
