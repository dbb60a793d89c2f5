// The response of a path measured with the synchronised sweep of sweep.hpp:
// a state fed the recording in blocks of any size, which finds the sweep in
// it, and at the end deconvolves it into the path's linear impulse response
// and its harmonic impulse responses, and reads them on a log-frequency
// grid.
//
// Definitions
// -----------
// Finding the sweep.  The recording is correlated with the sweep (overlap-
//   save through the layer's real transform) as it comes; the strongest
//   |correlation| is the sweep's start, clarity that peak against the RMS of
//   the correlation over every lag.  Only the recording around the best
//   peak so far is kept: the lead-in's length before it, the sweep and the
//   tail after it, so memory follows the sweep's length, not the
//   recording's.
// Two paths, chosen by the sweep's parameters alone.  A sweep whose
//   search would transform more than 2^20 points at once (2 bit_ceil(M) >
//   2^20: longer than 10.9 s at 48 kHz) takes the long-sweep path
//   (partitioned_deconvolution.hpp): the search correlates by partitions
//   of up to 2^17 samples against the sweep held in single precision, and
//   the deconvolution divides by the sweep's stationary-phase spectrum in
//   the time domain instead of by X, over only the stretches the windows
//   read (first the linear order's, for the drift; then orders 1 ... 9 and
//   the high orders'), held in single precision.  Every other sweep takes
//   the whole stretch's deconvolution below.
// Deconvolution.  The kept recording's spectrum times G = B conj(X) /
//   (|X|^2 + 1e-10 max |X|^2), X the spectrum of the sweep as the recorder
//   heard it (sweep.hpp's heard_sweep, at the sweep's amplitude), B 1 from
//   F1 to F2 with half-cosine roll-offs over the third of an octave outside
//   (none beyond Nyquist).  Dividing by the stimulus's own spectrum makes
//   its fades and its level cancel exactly.  The orders from 10 up are read
//   from a second deconvolution weighted further by B over 10 F1 ... F2 (no
//   order from 10 up lies below 10 F1) and by |X|^2 / (|X|^2 + (1 - B)
//   max |X|^2), which keeps what lies beyond the sweep's band from being
//   lifted by 1 / |X| into their short windows.  One deconvolution, at the
//   length of the search's transform (whose tables and sweep spectrum it
//   takes over), in place; its tables go before the windows are read.
// Impulse responses.  The linear one peaks at q (the strongest |sample|
//   within a quarter of the gap to order 2 of where the sweep was found);
//   harmonic k's lies L' R ln k samples before it (Novak et al. 2015: the
//   sweep's synchronisation), L' = L (1 + drift).  Order k owns the
//   samples from half the gap to order k + 1 before its position to half
//   the gap to order k - 1 after it; the linear one owns half the gap to
//   order 2 before q and, after q, three quarters of that gap or the tail,
//   whichever is shorter.  Each is read through a window flat but for a
//   half-Hann taper over the outer half of each side, rotated so that its position is sample 0, zero-padded to
//   four (harmonics: two) times its length or more, transformed.
// Band edges.  B's impulse response rings for long near F1 (a roll-off a
//   few hertz wide, a quarter second and more at 20 Hz) and near F2 when
//   its roll-off meets Nyquist: longer than the linear window holds, so the
//   window reads B as W, its reading of the stimulus itself (X G, made from
//   the sweep alone by one more inverse transform, through the same
//   window), and a path's H as H B - H_e (B - W), what it cuts being that
//   ringing as the path passed it, H_e the path's response at the nearer
//   edge (F1 below the band's geometric middle, F2 above; read as h / W
//   there).  The linear response's spectrum h is taken as
//   (h + H_e (B - W)) / B where B is above 0 and 0 where it is 0, before
//   the drift is estimated and again for the window the drift gives: the
//   stimulus itself reads 1 over the whole band, and a path that is itself
//   rolled off at an edge keeps its own reading there.  On the long-sweep
//   path the inverse filter leaves the fades in near F1 and F2 (a
//   weighting of the path's response, not a cut of ringing), so W is the
//   stimulus itself deconvolved the same way (from the sweep's formula)
//   and read through the same window, and h is divided by W from F1 to F2
//   (W taken as 1 from 4 F1 to F2 2^(-1/12), where it is), the formula
//   above beyond; the noise's |G|^2 is then 1 / |X|^2 from W
//   (partitioned_deconvolution.hpp).
// Drift.  The recorder's clock against the player's shows as a group delay
//   that grows with ln f, (drift) L ln f: the linear response's phase, less
//   the minimum phase its magnitude implies (the path is taken as minimum
//   phase plus a delay, as speakers, microphones and converters are in
//   their band; ln |H| beyond the band goes on along the slope of its
//   outer third of an octave), is fitted with a + b f + c f ln(f / F1) +
//   e F1 / f over 4 F1 ... F2 / 4 with weights 1 / f (e takes up what an
//   error in |H| at the low edge, where the window resolves least, does to
//   the minimum phase above it, as b f does the high edge's), and
//   drift = -c / (2 pi L), held to +/-2000 ppm.  An estimate within 2 ppm of 0 is taken as 0 (the
//   estimate's own spread is about 0.5 ppm on a 1 s sweep, and a false
//   correction of 1 ppm turns the phase by 5 degrees at 16 kHz).  The
//   drift is then taken out of the linear response's spectrum, each bin
//   turned by e^(2 pi i (drift) L f ln(f / F1)) (within its window the
//   drift only delays each frequency by up to (drift) T, so the magnitudes
//   need nothing), and its peak found again within its window; the
//   harmonics' windows lie at L' R ln k from q.
// delay_ms.  (The recording's sample at q, or with drift at the peak found
//   again) - the stimulus's lead-in, over the rate: the path's delay when
//   the recording and the playback started together.  drift_ppm: drift *
//   10^6, positive when the recorder's clock is fast.  polarity: inverted
//   when the linear response is negative at that peak.
// Points.  Frequencies 1000 * 10^(3 i / (10 N)) Hz (N per octave) from F1 to
//   F2.  response_db = 20 log10 |H1(f)| (0 dB = unity gain), phase_deg its
//   angle with the delay q removed, in (-180, 180], each read between bins
//   by linear interpolation of the complex spectrum or, with smoothing 1/S,
//   as the power mean (and the complex mean's angle) of the bins from
//   f 2^(-1/(2S)) to f 2^(1/(2S)).  Harmonic k at excitation f is
//   Hk(k f) against H1(f) in dB, read where the sweep played f at its full
//   level and Hk's window tells it from the harmonic's band's abrupt start
//   at k F1: f from the fade-in's end (F1 2^(1/4)) or F1 + 3 / L, whichever
//   is higher (3 / L is some three times that window's resolution there:
//   41 Hz on a 1 s sweep from 20 Hz, 24 Hz from 12 s), while k f is below
//   the fade-out's start (F2 2^(-1/24): past it the deconvolution divides
//   a harmonic played at full level by the fading sweep); elsewhere
//   -infinity and not counted.  On the whole stretch's path the linear
//   response's ringing at the band's edges is taken out of the windows of
//   orders 2 ... 9 first: what the stimulus itself leaves in each, times
//   the path's response at the nearer edge (H_e above).  thd_db is the
//   power sum of orders 2 ... 10 counted; hohd_db that of orders 10 up to
//   the highest counted with a window of at least 32 samples.  snr_db is |H1(f)|^2 against the noise the
//   recording's silence before the sweep puts into it: P(f) |G(f)|^2
//   sum w^2, P the silence's power spectrum (Hann-windowed 4096-sample
//   frames, averaged); +infinity when less than one frame of silence was
//   recorded.
// Accuracy, from the tests (a 1 s sweep, 20 Hz ... 20 kHz, -6 dBFS, at
//   48 kHz; the long-sweep path's figures, from the same cases on a 12 s
//   sweep, are in docs/response.md): response_db within 0.01 dB and phase_deg within 0.1 degree of
//   a biquad path's exact response from 50 Hz to 16 kHz with noise at
//   -70 dBFS; the stimulus itself (also with noise at -90 dBFS, late or
//   inverted; bands 10 Hz ... 22 kHz at 48 kHz, 20 Hz ... 20 kHz at
//   44.1 kHz, 10 Hz ... 48 kHz at 96 kHz, 1 and 3 s) within 0.006 dB and
//   0.03 degree at every point from F1 to F2, no drift, its delay exact;
//   no harmonics of the stimulus itself above -89 dB (the 16-bit
//   rounding's), of the biquad path without noise above -78 dB; h2 and h3
//   of a polynomial within 0.16 and 0.31 dB wherever they are read and
//   k f is up to 16 kHz; drift within 1 ppm at +/-500 ppm,
//   the response then within 0.03 dB and its phase within 0.3 degree of the
//   path's plus a delay (the stimulus itself: within 0.04 dB and 0.4 degree
//   from F1 to F2, the sweep's fade-out included; the biquad path swept
//   over 50 Hz ... 16 kHz within 0.13 dB and 1.1 degrees).  The drift moves
//   the fade-out, the sweep's last 1/24 octave, by (drift) f against the
//   stimulus's (it read 0.6 dB and 3.4 degrees off at 19.95 kHz at
//   500 ppm): with drift the linear reading from F2 2^(-1/12) to F2 is put
//   right by X / X_d, the sweep's last quarter octave as played against
//   as heard with that drift (each transformed alone).
//   Above 16 kHz the aliases of orders folding back past Nyquist reach the
//   band's roll-off and move h2 by up to 0.65 dB.
// Guards.  silent: the kept sweep's RMS below the minimum level (default
//   -60 dBFS); clipped: a sample of the kept sweep on a 16-bit rail;
//   no_sweep: clarity below kMinSweepClarity.  A guarded response has no
//   points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "reasons.hpp"
#include "sweep.hpp"

namespace toneprobe::measure {

inline constexpr double kMinSweepClarity = 10.0;
inline constexpr unsigned kHighestReportedHarmonic = 10;  // h2_db ... h10_db

struct ResponseSettings {
    unsigned resolution_per_octave = 24;  // the grid: 1/N octave
    unsigned smoothing_per_octave = 0;    // 1/S octave smoothing; 0: none
    double min_level_dbfs = -60.0;        // silent below it
};

struct ResponsePoint {
    double frequency_hz = 0;
    double response_db = 0;
    double phase_deg = 0;
    std::array<double, kHighestReportedHarmonic - 1> harmonic_db{};  // [k - 2]: h2_db ... h10_db
    unsigned harmonics_counted = 0;
    double thd_db = 0;
    double hohd_db = 0;
    double snr_db = 0;
};

struct SweepResponse {
    ReasonSet guards;  // silent, clipped, no_sweep
    double delay_ms = 0;
    double drift_ppm = 0;
    bool inverted = false;
    double clarity = 0;
    std::vector<ResponsePoint> points;  // none when a guard holds
};

class SweepAnalyser {
public:
    // Throws std::invalid_argument for parameters sweep_shape refuses or a
    // resolution or smoothing above 96 per octave (or a resolution of 0).
    SweepAnalyser(const SweepParameters& sweep, const ResponseSettings& settings);
    ~SweepAnalyser();
    SweepAnalyser(const SweepAnalyser&) = delete;
    SweepAnalyser& operator=(const SweepAnalyser&) = delete;

    // One channel's samples, in blocks of any size.
    void feed(std::span<const std::int16_t> block);

    // The response of what was fed; the analyser is spent afterwards.
    SweepResponse finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole recording at once.
SweepResponse analyse_sweep(const SweepParameters& sweep, const ResponseSettings& settings,
                            std::span<const std::int16_t> recording);

}  // namespace toneprobe::measure
