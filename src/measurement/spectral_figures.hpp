// The figures read from a frame's spectrum (figures.hpp defines them): the
// fundamental, its refined frequency, THD, THD+N and SNR.
#pragma once

#include <cstdint>
#include <span>

#include "figures.hpp"

namespace toneprobe::measure::detail {

// Sets the spectral fields of `figures` from one frame: fundamental_bin,
// frequency_hz, harmonics_counted, thd_db, thd_percent, thdn_db and snr_db.
// Instantiated for 16-bit and double samples.
template <typename Sample>
void spectral_figures(std::span<const Sample, kFrameLength> frame, std::uint32_t sampleRate, Figures& figures);

}  // namespace toneprobe::measure::detail
