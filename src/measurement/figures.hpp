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
// invalid_samples.  Samples the source had no value for (NaN or infinite
//   floats it converted), read as 0: the analyser counts them from the
//   marks its source gives with each block; 0 for a frame measured alone.
// Spectrum.  The frame minus its mean, times the periodic 4-term
//   Blackman-Harris window w[n] = a0 - a1 cos(2 pi n / 4096)
//   + a2 cos(4 pi n / 4096) - a3 cos(6 pi n / 4096), a0 = 0.35875,
//   a1 = 0.48829, a2 = 0.14128, a3 = 0.01168 (highest side lobe -92 dB,
//   main lobe +/-4 bins), transformed in double precision: bins 0 ... 2048
//   of width sampleRate / 4096.  A bin's power is |X[b]|^2.  (The window is
//   applied as the exact 7-bin convolution of the unwindowed transform.)
// Band.  Bins 0 ... 2047, DC up to one bin below Nyquist.  The DC lobe,
//   bins 0 ... 3, holds what removing the mean leaves (the window's own
//   lobe) and the lowest frequencies; it never holds the fundamental or a
//   harmonic and is never counted as noise.
// Fundamental.  The strongest bin m of bins 4 ... 2047 (ties: the lowest);
//   tones below 4 bins (47 Hz at 48 kHz) are outside what the figures
//   measure.
// frequency_hz.  The fundamental refined between bins: the same frame
//   under a periodic Hann window (formed from the same transform), H, and
//   the stronger n of m's two neighbours there (ties: the upper); the tone
//   lies delta = (2 |H[n]| - |H[m]|) / (|H[m]| + |H[n]|) bins from m toward
//   n, the Hann window's two-bin interpolation, held between the two bins
//   (0 ... 1; 0 when both are 0).  Within 0.1 Hz for a clean tone at
//   -40 dBFS or louder from 50 Hz to 15 kHz at 48 kHz (0.01 Hz seen).
// Lobe power.  The power of a component centred at c bins: the sum of the
//   bin powers of the bins b of the band with |b - c| < 4, the window's
//   main lobe, that no component before it took.  A bin belongs to one
//   component at most, taken in this order: the fundamental's lobe (c =
//   frequency_hz / binWidth), the DC lobe, then the harmonics' lobes from
//   h = 2 up.  P1 is the fundamental's lobe power.  Below 8 bins (94 Hz at
//   48 kHz) the lobes overlap: a low fundamental keeps the bins it shares
//   with the DC lobe and with its second harmonic, so THD reads low there
//   (a second harmonic at -40 dB reads about -43 dB at 50 Hz).
// Harmonics.  h = 2 ... 10, centred at h c, those whose lobe lies below
//   bin 2048 wholly (h c + 4 <= 2048); Ph is each one's lobe power.  A
//   harmonic whose lobe the band's edge cuts is not counted, and its bins
//   in the band are not noise either.
// thd_db, thd_percent.  10 log10(sum Ph / P1) and 100 sqrt(sum Ph / P1);
//   -infinity and 0 when no harmonic falls in the band.
// Noise.  The bins of the band that no component took, leaving out the
//   fundamental's skirt too (the bins with |b - c| < 12, where its side
//   lobes still leak more than an 80 dB SNR could bear); their mean power times 2048, the
//   band's bins, is the noise power N (the bins left out are taken to hold
//   the same noise density as the rest).
// snr_db.  10 log10(P1 / N): noise without the harmonics.
// thdn_db.  10 log10((sum Ph + N) / P1).
// Ratios.  x / 0 reads +infinity and 0 / 0 reads 0 (-infinity dB), so no
//   figure is ever NaN.  A frame whose samples are all equal has an
//   all-zero spectrum: fundamental_bin 4, frequency_hz that bin's
//   frequency, harmonics_counted 9, thd_db, thdn_db and snr_db -infinity,
//   thd_percent 0 (and level_dbfs -infinity): nothing stands out of
//   nothing.
// Floors.  What the figures can tell apart from a perfect tone: an SNR up
//   to 97 dB and a THD down to -88 dB (kSnrCeilingDb, kThdFloorDb).  A 16-bit signal itself cannot show more
//   than about 98 dB of SNR for a full-scale sine.
#pragma once

#include <cstdint>
#include <span>

#include "toneprobe.h"

namespace toneprobe::measure {

inline constexpr std::size_t kFrameLength = TONEPROBE_FRAME_LENGTH;
inline constexpr std::uint32_t kDcLobeBins = 4;    // bins 0 ... 3
inline constexpr double kLobeHalfWidthBins = 4.0;  // Blackman-Harris 4-term main lobe
inline constexpr double kSkirtHalfWidthBins = 12.0;  // the fundamental's bins kept out of the noise
inline constexpr unsigned kHighestHarmonic = 10;
inline constexpr double kFullScale = 32768.0;

// The highest SNR and the lowest THD the figures can read on a clean
// synthetic tone (no noise, no harmonics, double samples): the window's
// leakage limits them.  Measured on pure tones fed to the figures' spectral
// part in double precision every 1/16 bin from 4 to 2044 bins at four
// phases: the lowest SNR read was 97.2 dB (at 2023.4 bins, where the
// fundamental's skirt meets the band's edge; the side lobes fall only 6 dB
// per octave, so without the skirt it would be 85 dB), the highest THD
// -88.8 dB (at 4.5 bins, where the harmonics sit in the fundamental's side
// lobes).  The constants are those rounded toward caution; the layer's
// tests check them on a subset of that sweep.  So an 80 dB SNR reads within
// about 0.1 dB.  Tones above 2044 bins (23.95 kHz at 48 kHz) meet their
// mirror image at 4096 - c bins and read less.
inline constexpr double kSnrCeilingDb = 97.0;
inline constexpr double kThdFloorDb = -88.0;

struct Figures {
    double dc_offset = 0;
    double level_dbfs = 0;
    double peak_dbfs = 0;
    std::uint32_t clipped_samples = 0;
    std::uint32_t invalid_samples = 0;
    std::uint32_t fundamental_bin = 0;  // the figures' own fundamental, bins 4 ... 2047
    double frequency_hz = 0;
    unsigned harmonics_counted = 0;  // harmonics 2 ... 10 whose lobe lies in the band
    double thd_db = 0;
    double thd_percent = 0;
    double thdn_db = 0;
    double snr_db = 0;
};

// The figures of one frame.  Re-entrant: no shared state but read-only
// tables, made once on first use, thread-safely.  Allocates nothing; takes
// about 52 KiB of the caller's stack.
Figures compute_figures(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate);

}  // namespace toneprobe::measure
