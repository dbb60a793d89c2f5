// The figures read from a frame's spectrum (figures.hpp defines them): the
// fundamental, its refined frequency, THD, THD+N and SNR.
#pragma once

#include <cstdint>

#include "figures.hpp"
#include "real_fft.hpp"

namespace toneprobe::measure::detail {

// Removes the frame's mean (sets bin 0 of `spectrum`, the frame's unwindowed
// transform, to zero) and sets the spectral fields of `figures`:
// fundamental_bin, frequency_hz, harmonics_counted, thd_db, thd_percent,
// thdn_db and snr_db.
void spectral_figures(PaddedSpectrum& spectrum, std::uint32_t sampleRate, Figures& figures);

}  // namespace toneprobe::measure::detail
