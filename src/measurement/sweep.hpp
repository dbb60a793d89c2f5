// The stimuli of a response measurement: the synchronised exponential swept
// sine and the stepped sine, as 16-bit samples made from their parameters
// alone, so that a recording can be analysed without the file that was
// played.
//
// The exponential swept sine (Farina, AES 108th convention, 2000) sweeps
// from F1 to F2 with its instantaneous frequency f(t) = F1 e^(t / L):
//   x(t) = sin(2 pi F1 L (e^(t / L) - 1)),  0 <= t < T,  T = L ln(F2 / F1).
// Its synchronised form (Novak, Lotton, Simon, JAES 63(10), 2015) takes
//   L = round(F1 T' / ln(F2 / F1)) / F1
// for the duration T' asked, so that F1 L is a whole number and
// sin(k phi(t)) = x(t + L ln k) exactly: the k-th harmonic of the
// excitation at time t is the sweep itself L ln k later, so each
// harmonic's impulse response separates from the linear one at a known
// time and keeps its phase.  T is L ln(F2 / F1), near the T' asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace toneprobe::measure {

struct SweepParameters {
    double f1_hz = 20.0;
    double f2_hz = 20000.0;
    double seconds = 1.0;          // T' asked; the sweep lasts duration() of it
    double level_dbfs = -6.0;      // the sweep's amplitude, 0 dBFS = 32768
    std::uint32_t sample_rate = 48000;
    double lead_seconds = 0.25;    // silence before the sweep
    double tail_seconds = 0.25;    // silence after it
};

// The sweep's shape, from validated parameters.
struct SweepShape {
    double f1_hz = 0;
    double f2_hz = 0;
    double rate_l = 0;              // L in seconds: f(t) = F1 e^(t / L)
    std::uint64_t f1_l = 0;         // F1 L, a whole number
    std::size_t lead_samples = 0;
    std::size_t sweep_samples = 0;  // round(T R)
    std::size_t tail_samples = 0;
    std::size_t fade_in_samples = 0;   // half-Hann rise over the first quarter octave
    std::size_t fade_out_samples = 0;  // half-Hann fall over the last 1/24 octave
    double amplitude = 0;              // 32768 * 10^(level / 20)
    std::uint32_t sample_rate = 0;

    double duration_seconds() const { return static_cast<double>(sweep_samples) / sample_rate; }
    std::size_t total_samples() const { return lead_samples + sweep_samples + tail_samples; }
};

// The shortest sweep taken: shorter ones leave the harmonics too little time
// apart to separate.
inline constexpr double kMinSweepSeconds = 0.1;

// Checks the parameters against what 16-bit samples at the rate can hold and
// returns the sweep's shape.  Throws std::invalid_argument with one line for
// F1 below 1 Hz, F2 not above F1 or above Nyquist, a sweep shorter than
// kMinSweepSeconds or longer than 600 s, a level above 0 dBFS or below
// -90 dBFS, a rate of 0, or negative or over-long silences.
SweepShape sweep_shape(const SweepParameters& parameters);

// The sweep as the recorder hears it when its clock runs `drift` (a ratio,
// 1e-6 per ppm) fast against the player's: sample m of the result is the
// sweep (envelope included, unrounded) at the player's time
// m / (R (1 + drift)), m from 0 to length - 1; 0 after the sweep ends.
// Scaled to amplitude 1.
std::vector<double> heard_sweep(const SweepShape& shape, double drift, std::size_t length);
// The same from sample `from` on, into `out` (the same bits as heard_sweep's
// samples from..from + out.size() - 1), for a sweep too long to hold whole.
void heard_sweep_part(const SweepShape& shape, double drift, std::size_t from, std::span<double> out);
// The envelope at the player's sample n of the sweep: the fades' half-Hann
// rise and fall, 1 between them.
double sweep_envelope(const SweepShape& shape, double n);

// The whole stimulus: lead-in silence, the sweep at its level rounded to
// 16 bits (halves away from zero), tail silence.  Bit-identical on every
// build for the same parameters.
std::vector<std::int16_t> make_sweep(const SweepParameters& parameters);

// The ISO-style base-ten frequency grid f_i = 1000 * 10^(3 i / (10 N)) Hz
// (N per octave, within 0.01% of the octave spacing), those from F1 to F2
// within 0.1% of either end, in increasing order.
std::vector<double> log_grid(double f1Hz, double f2Hz, unsigned perOctave);

// The stepped sine: steady tones on the ISO-style base-ten grid
// f_i = 1000 * 10^(3 i / (10 N)) Hz (N per octave, within 0.01% of the
// octave spacing), those from F1 to F2 (within 0.1% of either end),
// each lasting step_seconds: settle_seconds for the path to settle, then at
// least one 4096-sample frame to analyse, with a 5 ms half-Hann rise and
// fall at its ends.
struct StepParameters {
    double f1_hz = 100.0;
    double f2_hz = 10000.0;
    unsigned per_octave = 3;
    double step_seconds = 0.2;
    double settle_seconds = 0.05;
    double level_dbfs = -6.0;
    std::uint32_t sample_rate = 48000;
    double lead_seconds = 0.25;
    double tail_seconds = 0.25;
};

struct StepPlan {
    std::vector<double> frequencies_hz;
    std::size_t lead_samples = 0;
    std::size_t step_samples = 0;
    std::size_t settle_samples = 0;  // the first analysed frame of step i starts at lead + i step + settle
    std::size_t tail_samples = 0;
    double amplitude = 0;
    std::uint32_t sample_rate = 0;
};

// Validates the parameters (as sweep_shape does, and refusing a step too
// short for its settling time and one frame, a step count of 0 or above 48
// per octave, or a range that holds no grid frequency) and lays out the
// steps.
StepPlan step_plan(const StepParameters& parameters);

// The stepped stimulus: lead-in, each step's tone rounded to 16 bits, tail.
std::vector<std::int16_t> make_steps(const StepParameters& parameters);

}  // namespace toneprobe::measure
