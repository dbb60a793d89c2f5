// The figures the measurement layer adds to the library's results, computed
// in double precision from one 4096-sample frame of one channel.
//
// Definitions (docs/figures.md repeats them)
// ------------------------------------------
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
// Tone.  The frame fitted, by least squares weighted with the periodic Hann
//   window, as a constant plus A cos(2 pi c n / 4096) + B sin(2 pi c n /
//   4096) with c free (IEEE Std 1057's four-parameter sine fit; up to five
//   Gauss-Newton steps of at most 1/4 bin each, fewer once no bin moves by
//   1e-5 bins), from c0 = m + delta: under
//   the Hann window H (formed from the same transform), with n the stronger
//   of m's two neighbours there (ties: the upper), delta = (2 |H[n]| -
//   |H[m]|) / (|H[m]| + |H[n]|) bins toward n, held between the two bins.
//   Then the tone's neighbours: on each side of c, the strongest bin of the
//   residual's spectrum with 0.5 <= |b - c| < 12 and b >= 4, when it
//   stands 13 dB above the residual's median bin, refined the same way, is
//   fitted together with the tone (its bin free too, kept 0.5 bins from the
//   tone at least), so that the tone's fit takes in nothing of a spur
//   beside it.  A neighbour the joint fit leaves nearer than 0.95 bins to
//   the tone is the tone's own slow change (a fade, a drift), not a
//   component: the tone is fitted again without it; and alone when no
//   neighbour is left or one comes out stronger than the tone.
//   The cos, sin and logarithms are the layer's own (portable_math.hpp),
//   the same bits on every build.  A frame whose samples are all equal is not fitted: c =
//   c0, A = B = 0.
// frequency_hz.  c times the bin width.  Within 0.1 Hz for a clean tone at
//   -40 dBFS or louder from 50 Hz to 15 kHz at 48 kHz.
// Residual.  The frame minus the fitted constant and tone (the neighbours
//   stay in it), through the spectrum above; every figure below but P1
//   reads its bins.
// P1.  The fitted tone's power as its lobe would hold it: by Parseval,
//   (A^2 + B^2) / 4 times 4096 times the window's sum of squares, 4096 (a0^2
//   + (a1^2 + a2^2 + a3^2) / 2).
// Lobe power.  The power of a component centred at c bins: the sum of the
//   residual's bin powers of the bins b of the band with |b - c| < 4, the
//   window's main lobe, that no component before it took.  A bin belongs to
//   one component at most, taken in this order: the DC lobe, then the
//   harmonics' lobes from h = 2 up.
// Harmonics.  h = 2 ... 10, centred at h c, those whose lobe lies below
//   bin 2048 wholly (h c + 4 <= 2048); Ph is each one's lobe power.  A
//   harmonic whose lobe the band's edge cuts is not counted, and its bins
//   in the band are not noise either.
// thd_db, thd_percent.  10 log10(sum Ph / P1) and 100 sqrt(sum Ph / P1);
//   -infinity and 0 when no harmonic falls in the band.
// Noise and distortion.  The bins of the band that neither the DC lobe nor
//   a harmonic h <= 10 took: their mean power times 2048, the band's bins,
//   is ND (the bins left out are taken to hold the same density as the
//   rest).  It holds everything but the tone and the counted harmonics:
//   noise, spurs next to the tone or anywhere, higher harmonics.
// Noise.  The same, leaving out as well the lobes of the harmonics h = 11,
//   12, ... that reach into the band, in turn, as long as the DC lobe and all
//   the harmonics' lobes take at most half the band (1024 bins): the mean
//   power of the bins left, times 2048, is the noise power N.  A square
//   wave's many harmonics are so not noise.
// snr_db.  10 log10(P1 / N): noise without the harmonics.
// thdn_db.  10 log10((sum Ph + ND) / P1).
// Resolution.  A spur 4 bins or more from the tone (47 Hz at 48 kHz) is
//   counted whole: SNR and THD+N read within 1 dB of the truth (about 0.4
//   dB worse, as the spur's lobe is taken for noise spread over the
//   harmonics' bins too).  From 1 to 4 bins, the strongest spur on each
//   side is fitted as a neighbour and counted whole: it never makes a frame
//   read better than it is.  What the figures do not resolve: a spur nearer
//   than 1 bin, which beats with the tone slower than the frame and is
//   partly taken for the tone (up to 0.6 dB better from 0.5 to 1 bin;
//   nearer than 0.5 bins, mostly taken for it), and a second spur within 4
//   bins on the same side, which may be too (by up to 7 dB for two equal
//   spurs 1.3 bins apart).  Two spurs that
//   close beat within the frame wherever they are, and their power under
//   the window is not their power over the frame: up to 6 dB either way.
// Ratios.  x / 0 reads +infinity and 0 / 0 reads 0 (-infinity dB), so no
//   figure is ever NaN.  A frame whose samples are all equal has an
//   all-zero spectrum: fundamental_bin 4, frequency_hz that bin's
//   frequency, harmonics_counted 9, thd_db, thdn_db and snr_db -infinity,
//   thd_percent 0 (and level_dbfs -infinity): nothing stands out of
//   nothing.
// Floors.  What the figures can tell apart from a perfect tone: an SNR up
//   to 184 dB and a THD down to -203 dB (kSnrCeilingDb, kThdFloorDb), in
//   double precision.  A 16-bit signal holds its rounding: about 98 dB
//   below a full-scale sine, as noise, or as harmonics when the tone's
//   period is a whole number of samples (1 kHz at 48 kHz reads THD -95 dB
//   at -6 dBFS and an SNR far above 98 dB).
#pragma once

#include <cstdint>
#include <span>

#include "toneprobe.h"

namespace toneprobe::measure {

inline constexpr std::size_t kFrameLength = TONEPROBE_FRAME_LENGTH;
inline constexpr std::uint32_t kDcLobeBins = 4;    // bins 0 ... 3
inline constexpr double kLobeHalfWidthBins = 4.0;  // Blackman-Harris 4-term main lobe
inline constexpr double kNeighbourFarthestBins = 12.0;  // the tone's neighbours are sought this near it
inline constexpr unsigned kHighestHarmonic = 10;
inline constexpr double kFullScale = 32768.0;

// The highest SNR and the lowest THD the figures can read on a clean
// synthetic tone (no noise, no harmonics, double samples): the fitted
// tone's rounding limits them, as the tone is taken out before anything
// else is read.  Measured on pure tones fed to the figures' spectral part
// in double precision every 1/16 bin from 4 to 2044 bins at four phases:
// the lowest SNR read was 184.8 dB (at 15.75 bins, phase 0.4; most read
// 190 dB or more), the highest THD -203.8 dB (at 4.125 bins, phase 0.4).  The
// constants are those rounded toward caution; the layer's tests check them
// on a subset of that sweep.  So an 80 dB SNR reads as the noise makes it.
inline constexpr double kSnrCeilingDb = 184.0;
inline constexpr double kThdFloorDb = -203.0;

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
// about 130 KiB of the caller's stack.
Figures compute_figures(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate);

}  // namespace toneprobe::measure
