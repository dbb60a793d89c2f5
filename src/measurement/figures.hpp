// The figures the measurement layer adds to the library's results, computed
// in double precision from one 4096-sample frame of one channel.
//
// Definitions (the README repeats them)
// -------------------------------------
// Full scale.  0 dBFS is the RMS level of a full-scale sine, amplitude
//   32768: a sine of amplitude A reads 20 log10(A / 32768) dBFS.
// dc_offset.  The mean of the frame's 4096 samples, in 16-bit units.
// level_dbfs.  The RMS of the frame after its mean is removed, against
//   32768 / sqrt(2); -infinity when every sample is the same.
// peak_dbfs.  The largest |sample| of the frame as stored (DC included),
//   against 32768; -infinity for an all-zero frame.
// clipped_samples.  Samples on a 16-bit rail: equal to -32768 or 32767.
// Spectrum.  The frame minus its mean, times a periodic 4-term
//   Blackman-Harris window (highest side lobe -92 dB, main lobe +/-4 bins),
//   transformed in double precision: bins 0 ... 2048 of width
//   sampleRate / 4096.  A bin's power is |X[b]|^2.
// Band.  Bins 0 ... 2047, DC up to one bin below Nyquist.  The DC lobe,
//   bins 0 ... 3, never holds the tone and is never counted as noise.
// Fundamental.  The strongest bin of bins 4 ... 2047 (ties: the lowest);
//   tones below 4 bins (47 Hz at 48 kHz) are outside what the figures
//   measure.
// frequency_hz.  The fundamental refined between bins: the same frame
//   under a periodic Hann window (formed from the same transform), the
//   stronger of its two neighbours, and the Hann window's exact
//   two-bin interpolation.  Within 0.1 Hz for a clean tone at -40 dBFS or
//   louder from 50 Hz to 15 kHz at 48 kHz.
// Lobe power.  The power of a component at frequency g: the sum of the
//   bin powers of every bin b with |b - g / binWidth| < 4, the window's
//   main lobe.  P1 is the fundamental's lobe power at frequency_hz.
// Harmonics.  h = 2 ... 10 at h * frequency_hz, those whose lobe lies below
//   bin 2048 wholly; Ph is each one's lobe power.
// thd_db, thd_percent.  10 log10(sum Ph / P1) and 100 sqrt(sum Ph / P1);
//   -infinity and 0 when no harmonic falls in the band.
// Noise.  The bins of the band outside the DC lobe, the fundamental's lobe
//   and every harmonic's lobe; their mean power times 2048, the band's
//   bins, is the noise power N (the excluded bins are taken to hold the
//   same noise density as the rest).
// snr_db.  10 log10(P1 / N): noise without the harmonics.
// thdn_db.  10 log10((sum Ph + N) / P1).
// Floors.  What the figures can tell apart from a perfect tone, measured on
//   synthetic tones (the layer's tests): see kSnrCeilingDb and
//   kThdFloorDb.  A 16-bit signal itself cannot show more than about
//   98 dB of SNR for a full-scale sine.
#pragma once

#include <cstdint>
#include <span>

#include "toneprobe.h"

namespace toneprobe::measure {

inline constexpr std::size_t kFrameLength = TONEPROBE_FRAME_LENGTH;
inline constexpr std::uint32_t kDcLobeBins = 4;    // bins 0 ... 3
inline constexpr double kLobeHalfWidthBins = 4.0;  // Blackman-Harris 4-term main lobe
inline constexpr unsigned kHighestHarmonic = 10;
inline constexpr double kFullScale = 32768.0;

// The highest SNR and the lowest THD the figures can read on a clean
// synthetic tone (no noise, no harmonics, float samples): the window's
// leakage limits them.  Measured by the layer's tests.
inline constexpr double kSnrCeilingDb = TODO_MEASURED;
inline constexpr double kThdFloorDb = TODO_MEASURED;

struct Figures {
    double dc_offset = 0;
    double level_dbfs = 0;
    double peak_dbfs = 0;
    std::uint32_t clipped_samples = 0;
    std::uint32_t fundamental_bin = 0;  // the figures' own fundamental, bins 4 ... 2047
    double frequency_hz = 0;
    unsigned harmonics_counted = 0;  // harmonics 2 ... 10 whose lobe lies in the band
    double thd_db = 0;
    double thd_percent = 0;
    double thdn_db = 0;
    double snr_db = 0;
};

// The figures of one frame.  Re-entrant: no shared state but read-only
// tables, made once on first use.
Figures compute_figures(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate);

}  // namespace toneprobe::measure
