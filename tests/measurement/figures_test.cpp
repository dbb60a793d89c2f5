// The figures against signals whose figures are known: levels of exact
// frames, refined frequencies, THD, SNR against the noise actually added,
// and the floors the header states.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "figures.hpp"
#include "limits.hpp"
#include "real_fft.hpp"
#include "signals.hpp"
#include "spectral_figures.hpp"

namespace toneprobe::measure::test {
namespace {

constexpr double kRate = 48000.0;
constexpr double kBinWidth = kRate / static_cast<double>(kFrameLength);
constexpr double kInfinity = std::numeric_limits<double>::infinity();

Figures figures_of(const Frame& frame, double sampleRate = kRate) {
    return compute_figures(view(frame), static_cast<std::uint32_t>(sampleRate));
}

// Equal infinities, or finite values within the tolerance.
void expect_figure(double actual, double expected, double tolerance, const char* what) {
    if (std::isinf(expected)) {
        EXPECT_EQ(actual, expected) << what;
    } else {
        EXPECT_NEAR(actual, expected, tolerance) << what;
    }
}

double dbfs_of_mean_square(double meanSquare) {
    return 10.0 * std::log10(meanSquare / (kFullScale * kFullScale / 2.0));
}
double dbfs_of_peak(double peak) { return 20.0 * std::log10(peak / kFullScale); }

struct LevelCase {
    const char* name;
    Frame frame;
    double dc;
    double level;
    double peak;
    std::uint32_t clipped;
};

std::vector<LevelCase> level_cases() {
    std::vector<LevelCase> cases;
    cases.push_back({"silence", constant_frame(0), 0.0, -kInfinity, -kInfinity, 0});
    cases.push_back({"constant 1000", constant_frame(1000), 1000.0, -kInfinity, dbfs_of_peak(1000), 0});
    cases.push_back({"lower rail throughout", constant_frame(-32768), -32768.0, -kInfinity, 0.0, 4096});

    Frame square{};
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        square[n] = (n / 64) % 2 == 0 ? 1500 : -500;
    }
    cases.push_back({"square +-1000 around 500", square, 500.0, dbfs_of_mean_square(1e6), dbfs_of_peak(1500), 0});

    Frame impulse = constant_frame(0);
    impulse[100] = 32767;
    const double mean = 32767.0 / 4096.0;
    cases.push_back({"one sample on the upper rail", impulse, mean,
                     dbfs_of_mean_square(32767.0 * 32767.0 / 4096.0 - mean * mean), dbfs_of_peak(32767), 1});

    // 64 whole cycles: RMS 16384 / sqrt(2) and a peak of 16384 (at n = 16).
    cases.push_back({"bin-centred sine of amplitude 16384", tone_frame(64 * kBinWidth, 16384.0), 0.0,
                     dbfs_of_peak(16384.0), dbfs_of_peak(16384.0), 0});
    return cases;
}

TEST(LevelFigures, MatchFramesOfKnownLevel) {
    for (const LevelCase& c : level_cases()) {
        SCOPED_TRACE(c.name);
        const Figures f = figures_of(c.frame);
        EXPECT_NEAR(f.dc_offset, c.dc, 1e-9);
        // The sine's rounding to 16 bits moves its RMS by 3e-5 dB.
        expect_figure(f.level_dbfs, c.level, 1e-4, "level_dbfs");
        expect_figure(f.peak_dbfs, c.peak, 1e-12, "peak_dbfs");
        EXPECT_EQ(f.clipped_samples, c.clipped);
    }
}

// Frames without a tone, and frames at the edges of what 16 bits hold, give
// figures that are never NaN; a frame of equal samples has no spectrum and
// reads the figures the header defines for it.
TEST(SpectralFigures, NeverNaNAndDefinedWithoutSignal) {
    Frame nyquist{};
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        nyquist[n] = n % 2 == 0 ? 32767 : -32768;
    }
    Frame impulse = constant_frame(0);
    impulse[7] = -32768;
    Gaussian gaussian(7);
    Frame loudNoise{};
    for (auto& sample : loudNoise) {
        sample = to_16_bits(20000.0 * gaussian.next());
    }
    const std::vector<std::pair<const char*, Frame>> frames = {
        {"silence", constant_frame(0)}, {"constant", constant_frame(-1234)}, {"alternating rails", nyquist},
        {"impulse", impulse},           {"clipping noise", loudNoise},
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        const Figures f = figures_of(frame);
        for (const double figure :
             {f.dc_offset, f.level_dbfs, f.peak_dbfs, f.frequency_hz, f.thd_db, f.thd_percent, f.thdn_db, f.snr_db}) {
            EXPECT_FALSE(std::isnan(figure));
        }
        EXPECT_GE(f.fundamental_bin, kDcLobeBins);
        EXPECT_LT(f.fundamental_bin, 2048u);
    }
    for (const std::int16_t value : {0, -1234, 32767}) {
        SCOPED_TRACE(value);
        const Figures f = figures_of(constant_frame(value));
        EXPECT_EQ(f.level_dbfs, -kInfinity);
        EXPECT_EQ(f.fundamental_bin, kDcLobeBins);
        EXPECT_EQ(f.frequency_hz, kDcLobeBins * kBinWidth);
        EXPECT_EQ(f.harmonics_counted, 9u);
        EXPECT_EQ(f.thd_db, -kInfinity);
        EXPECT_EQ(f.thd_percent, 0.0);
        EXPECT_EQ(f.thdn_db, -kInfinity);
        EXPECT_EQ(f.snr_db, -kInfinity);
    }
}

// frequency_hz within 0.1 Hz from 50 Hz to 15 kHz at 48 kHz, on and off
// bins, at -40 dBFS and louder; the figures' bin is the nearest one.
TEST(FrequencyHz, WithinATenthOfAHertzForCleanTones) {
    const double frequencies[] = {50.0,   51.7,   93.75,  100.0,  440.0,   997.0,   1000.0,  1001.953125,
                                  2345.6, 3000.0, 6001.3, 7999.9, 10000.0, 12345.6, 14994.1, 15000.0};
    for (const double hz : frequencies) {
        for (const double dbfs : {-1.0, -20.0, -40.0}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz at " << dbfs << " dBFS");
            const Component tone{hz, amplitude_at(dbfs), 0.3};
            const Figures f = figures_of(tone_frame(std::span(&tone, 1), kRate));
            EXPECT_NEAR(f.frequency_hz, hz, 0.1);
            EXPECT_LE(std::fabs(f.fundamental_bin - hz / kBinWidth), 0.5 + 1e-9);
        }
    }
}

// A hum near DC stronger than the tone: the fundamental is never taken from
// the DC lobe, and a DC offset does not move it.
TEST(FrequencyHz, FundamentalIsNeverInTheDcLobe) {
    const Component signal[] = {{10.0, 12000.0}, {1000.0, 1000.0}};
    Frame frame = tone_frame(signal, kRate);
    for (auto& sample : frame) {
        sample = static_cast<std::int16_t>(sample + 5000);
    }
    const Figures f = figures_of(frame);
    EXPECT_EQ(f.fundamental_bin, 85u);
    EXPECT_NEAR(f.frequency_hz, 1000.0, 0.1);
}

struct Harmonic {
    unsigned order;
    double db;  // against the fundamental
};

struct ThdCase {
    double hz;
    std::vector<Harmonic> harmonics;
    unsigned counted;  // harmonics whose lobe lies in the band
};

void PrintTo(const ThdCase& c, std::ostream* os) {
    *os << c.hz << " Hz";
    for (const Harmonic& h : c.harmonics) {
        *os << ", H" << h.order << " at " << h.db << " dB";
    }
}

class Thd : public testing::TestWithParam<ThdCase> {};

// thd_db within 0.5 dB of the harmonics put in, thd_percent its amplitude
// ratio, and only the harmonics below the band's edge counted.
TEST_P(Thd, ReadsTheHarmonicsPutIn) {
    const ThdCase& c = GetParam();
    const double amplitude = amplitude_at(-6.0);
    std::vector<Component> components{{c.hz, amplitude, 0.2}};
    double ratio = 0.0;
    for (const Harmonic& h : c.harmonics) {
        components.push_back({c.hz * h.order, amplitude * std::pow(10.0, h.db / 20.0), 0.5 * h.order});
        ratio += std::pow(10.0, h.db / 10.0);
    }
    const Figures f = figures_of(tone_frame(components, kRate));
    EXPECT_EQ(f.harmonics_counted, c.counted);
    const double expected = c.harmonics.empty() ? -kInfinity : 10.0 * std::log10(ratio);
    expect_figure(f.thd_db, expected, 0.5, "thd_db");
    EXPECT_NEAR(f.thd_percent, 100.0 * std::sqrt(ratio), 0.06 * 100.0 * std::sqrt(ratio) + 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Thd,
    testing::Values(ThdCase{1000.0, {{2, -40.0}}, 9}, ThdCase{1000.0, {{3, -60.0}}, 9},
                    ThdCase{1000.0, {{2, -50.0}, {3, -50.0}}, 9}, ThdCase{997.0, {{2, -40.0}, {5, -46.0}}, 9},
                    ThdCase{1000.0, {{10, -45.0}}, 9},
                    // Lobes 8.5 bins apart: the lowest tone whose harmonics keep their lobes whole.
                    ThdCase{100.0, {{2, -40.0}}, 9},
                    // 4 x 5 kHz lies below the band's edge, 5 x 5 kHz above it.
                    ThdCase{5000.0, {{2, -40.0}, {4, -50.0}}, 3},
                    // No harmonic below 24 kHz: nothing counted, and THD is -infinity.
                    ThdCase{15000.0, {}, 0}));

// The realised noise: the frame as stored minus the tone put in, so the
// 16-bit rounding counts too, its mean removed as the figures remove it.
double realised_snr_db(const Frame& frame, const Component& tone) {
    const Component components[] = {tone};
    const std::vector<double> clean = synthesise(components, kRate, kFrameLength);
    double mean = 0.0;
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        mean += (frame[n] - clean[n]) / static_cast<double>(kFrameLength);
    }
    double noise = 0.0;
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        const double e = frame[n] - clean[n] - mean;
        noise += e * e / static_cast<double>(kFrameLength);
    }
    return 10.0 * std::log10(tone.amplitude * tone.amplitude / 2.0 / noise);
}

struct SnrCase {
    double hz;
    double snrDb;  // of the Gaussian noise added
    double tolerance;
    std::uint64_t seed;
};

void PrintTo(const SnrCase& c, std::ostream* os) { *os << c.hz << " Hz at " << c.snrDb << " dB, seed " << c.seed; }

class Snr : public testing::TestWithParam<SnrCase> {};

// A -1 dBFS tone plus white Gaussian noise: snr_db reads the realised SNR
// (the added noise and the 16-bit rounding together) within 1 dB at 50 dB
// and 1.5 dB at 80 dB.  1001.95 Hz lies half-way between bins, where the
// window leaks most.
TEST_P(Snr, ReadsTheRealisedSnr) {
    const SnrCase& c = GetParam();
    const Component tone{c.hz, amplitude_at(-1.0), 0.7};
    const double noiseRms = tone.amplitude / std::sqrt(2.0) * std::pow(10.0, -c.snrDb / 20.0);
    const Frame frame = tone_frame(std::span(&tone, 1), kRate, noiseRms, c.seed);
    const double realised = realised_snr_db(frame, tone);
    ASSERT_NEAR(realised, c.snrDb, 0.5);  // the signal is what it says
    const Figures f = figures_of(frame);
    EXPECT_NEAR(f.snr_db, realised, c.tolerance);
    EXPECT_NEAR(f.thdn_db, -realised, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, Snr,
                         testing::Values(SnrCase{1000.0, 50.0, 1.0, 1}, SnrCase{1000.0, 50.0, 1.0, 2},
                                         SnrCase{1001.953125, 50.0, 1.0, 3}, SnrCase{5000.3, 50.0, 1.0, 4},
                                         SnrCase{1000.0, 80.0, 1.5, 5}, SnrCase{1000.0, 80.0, 1.5, 6},
                                         SnrCase{1001.953125, 80.0, 1.5, 7}, SnrCase{5000.3, 80.0, 1.5, 8},
                                         SnrCase{15000.0, 80.0, 1.5, 9},
                                         // The lobe of a tone below 8 bins reaches into the DC lobe's bins
                                         // and keeps them: 50 Hz would read 0.9 dB low without them, where
                                         // the noise moves this reading by +-0.3 dB.
                                         SnrCase{50.0, 50.0, 0.5, 10}, SnrCase{70.0, 80.0, 1.5, 11}));

// Noise without the harmonics: a harmonic at -40 dB leaves snr_db at the
// noise's 60 dB, and thdn_db holds both.
TEST(Snr, LeavesHarmonicsOut) {
    const double amplitude = amplitude_at(-6.0);
    const Component components[] = {{1000.0, amplitude}, {2000.0, amplitude * 0.01}};
    const Frame frame = tone_frame(components, kRate, amplitude / std::sqrt(2.0) * 1e-3, 11);
    const Figures f = figures_of(frame);
    EXPECT_NEAR(f.snr_db, 60.0, 1.0);
    EXPECT_NEAR(f.thd_db, -40.0, 0.5);
    EXPECT_NEAR(f.thdn_db, 10.0 * std::log10(1e-4 + 1e-6), 0.5);
}

// 7992.19 Hz is bin 682: its third harmonic's lobe, bins 2043 ... 2049,
// is cut by the band's edge, so it is not counted, and its bins are not
// noise either.
TEST(Thd, HarmonicCutByTheBandsEdgeIsNeitherThdNorNoise) {
    const double hz = 682.0 * kBinWidth;
    const double amplitude = amplitude_at(-6.0);
    const Component components[] = {{hz, amplitude}, {3.0 * hz, amplitude * 0.01}};
    const Figures f = figures_of(tone_frame(components, kRate));
    EXPECT_EQ(f.harmonics_counted, 1u);
    EXPECT_LT(f.thd_db, -80.0);
    EXPECT_GT(f.snr_db, 80.0);
}

struct SpurCase {
    double offsetHz;  // from a 1 kHz tone at -6 dBFS, 48 kHz: bins of 11.72 Hz
    double db;        // against the tone
};

void PrintTo(const SpurCase& c, std::ostream* os) { *os << c.db << " dB at " << c.offsetHz << " Hz"; }

class Spur : public testing::TestWithParam<SpurCase> {};

// An interferer next to the tone is not the tone: from 4 bins away it reads
// within 1 dB of the realised SNR and THD+N, and nearer it never reads
// better than they are, whatever its phase.
TEST_P(Spur, CountsWhatIsNotTheTone) {
    const SpurCase& c = GetParam();
    const double amplitude = amplitude_at(-6.0);
    const bool resolved = std::fabs(c.offsetHz) >= 4.0 * kBinWidth;
    for (const double phase : {0.0, 0.8, 1.6, 2.4, 3.2, 4.0, 4.8, 5.6}) {
        SCOPED_TRACE(testing::Message() << "spur phase " << phase);
        const Component tone{1000.0, amplitude, 0.3};
        const Component components[] = {tone, {1000.0 + c.offsetHz, amplitude * std::pow(10.0, c.db / 20.0), phase}};
        const Frame frame = tone_frame(components, kRate);
        const double truth = realised_snr_db(frame, tone);
        const Figures f = figures_of(frame);
        if (resolved) {
            EXPECT_NEAR(f.snr_db, truth, 1.0);
            EXPECT_NEAR(f.thdn_db, -truth, 1.0);
        } else {
            EXPECT_LE(f.snr_db, truth);
            EXPECT_GE(f.thdn_db, -truth);
        }
        EXPECT_NEAR(f.frequency_hz, 1000.0, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Spur,
                         testing::Values(
                             // 2.56, 4.27 and 8.53 bins away, on either side.
                             SpurCase{30.0, -30.0}, SpurCase{50.0, -30.0}, SpurCase{100.0, -30.0},
                             SpurCase{-50.0, -30.0}, SpurCase{-100.0, -30.0}, SpurCase{100.0, -70.0},
                             // The same bin distance as the lobe's edge, and nearer: 1, 1.28, 2 and 3 bins.
                             SpurCase{46.875, -30.0}, SpurCase{11.71875, -30.0}, SpurCase{15.0, -10.0},
                             SpurCase{23.4375, -30.0}, SpurCase{-35.15625, -20.0}, SpurCase{20.0, -50.0},
                             // A strong spur 1.28 bins away pulls the tone's fit alone 0.4 bins.
                             SpurCase{15.0, -6.0}, SpurCase{-15.0, -6.0}));

// 10 % amplitude modulation at 50 Hz: sidebands 4.27 bins on either side,
// each 26 dB below the carrier, 23 dB together; at 20 Hz (1.7 bins) they
// are nearer than the figures resolve, and read no better than they are.
TEST(Spur, AmplitudeModulationSidebandsAreNoise) {
    const double amplitude = amplitude_at(-6.0);
    for (const double modulationHz : {50.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << modulationHz << " Hz modulation");
        const Component tone{1000.0, amplitude, 0.3};
        const Component components[] = {tone,
                                        {1000.0 - modulationHz, amplitude * 0.05, 0.3 + std::numbers::pi / 2.0},
                                        {1000.0 + modulationHz, amplitude * 0.05, 0.3 - std::numbers::pi / 2.0}};
        const Frame frame = tone_frame(components, kRate);
        const double truth = realised_snr_db(frame, tone);
        ASSERT_NEAR(truth, 23.0, 0.5);
        const Figures f = figures_of(frame);
        EXPECT_LE(f.snr_db, truth);
        EXPECT_GE(f.thdn_db, -truth);
        if (modulationHz == 50.0) {
            EXPECT_NEAR(f.snr_db, truth, 1.0);
        }
    }
}

// A 1 kHz tone at -10 dBFS with noise at -60 dBFS (SNR 49.7 dB), as a
// steady tone's frames read it.
constexpr double kSlowToneAmplitude = 10000.0;
const double kSlowToneNoiseRms = kFullScale / std::sqrt(2.0) * 1e-3;

// The figures of a frame whose tone changes slowly, against those of the
// same tone held steady: the tone reads at the given frequency and stands
// out of the noise, and no better than the steady tone does.
void expect_slow_change_reads_the_tone(const std::vector<double>& samples, double hz, double hzTolerance) {
    const Frame frame = quantise(samples);
    const Component steady{hz, kSlowToneAmplitude};
    const double steadySnr = realised_snr_db(tone_frame(std::span(&steady, 1), kRate, kSlowToneNoiseRms), steady);
    const Figures f = figures_of(frame);
    EXPECT_NEAR(f.frequency_hz, hz, hzTolerance);
    EXPECT_GE(f.snr_db, kNoToneMarginDb);
    EXPECT_LE(f.snr_db, steadySnr + 0.5);
    EXPECT_GE(f.thdn_db, -(steadySnr + 0.5));
}

// A tone faded in by a raised cosine over the frame's first 5 to 20 ms (a
// file's first frame): the fade spreads the tone's energy just beside it,
// which is the tone's own change, not a spur that takes its place.
TEST(SlowChange, FadeInReadsTheTone) {
    for (const double ms : {5.0, 10.0, 20.0}) {
        for (const double phase : {0.0, 0.8, 1.6, 2.4, 3.2, 4.0, 4.8, 5.6}) {
            SCOPED_TRACE(testing::Message() << ms << " ms fade-in, phase " << phase);
            const Component tone{1000.0, kSlowToneAmplitude, phase};
            std::vector<double> samples =
                synthesise(std::span(&tone, 1), kRate, kFrameLength, kSlowToneNoiseRms, 7);
            const auto fadeLength = static_cast<std::size_t>(ms * kRate / 1000.0);
            for (std::size_t n = 0; n < fadeLength; ++n) {
                samples[n] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n) /
                                                   static_cast<double>(fadeLength));
            }
            expect_slow_change_reads_the_tone(samples, 1000.0, 0.5);
        }
    }
}

// A tone whose frequency swings by +/-20 Hz over one second, 1000 + 20
// sin(2 pi t): the frames where it changes fastest (about 1 bin within the
// frame, at 0 and 0.5 s) and where it turns (0.25 s) read it at its
// frequency mid-frame.
TEST(SlowChange, DriftingToneReadsTheTone) {
    const auto second = static_cast<std::size_t>(kRate);
    const auto frequency = [&](std::size_t n) {
        return 1000.0 + 20.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(second));
    };
    for (const std::size_t start : {std::size_t{0}, second / 4 - kFrameLength / 2, second / 2 - kFrameLength / 2}) {
        for (const double initialPhase : {0.0, 1.3, 2.9}) {
            SCOPED_TRACE(testing::Message() << "frame from sample " << start << ", phase " << initialPhase);
            Gaussian noise(3);
            double phase = initialPhase;
            std::vector<double> samples;
            for (std::size_t n = 0; n < start + kFrameLength; ++n) {
                phase += 2.0 * std::numbers::pi * frequency(n) / kRate;
                if (n >= start) {
                    samples.push_back(kSlowToneAmplitude * std::sin(phase) + kSlowToneNoiseRms * noise.next());
                }
            }
            expect_slow_change_reads_the_tone(samples, frequency(start + kFrameLength / 2), 0.5);
        }
    }
}

Figures spectral_figures_of(const DoubleFrame& frame) {
    Figures f;
    detail::spectral_figures(std::span<const double, kFrameLength>(frame), static_cast<std::uint32_t>(kRate), f);
    return f;
}

// Pure tones in double precision, from 4 to 2044 bins, half-way between
// bins (where the window leaks most) and elsewhere, including the worst
// places a sweep of every sixteenth of a bin found: every one reads an SNR
// of at least kSnrCeilingDb and a THD of at most kThdFloorDb, and the
// worst of them lie within 1 dB of the constants, which stay honest.
TEST(Floors, CleanTonesReadTheStatedFloors) {
    std::vector<double> bins = {4.0, 4.125, 4.27, 4.5, 8.5, 15.75, 26.5, 85.333, 512.0, 1706.67, 2038.5, 2044.0};
    for (double bin = 4.0; bin < 2044.0; bin = std::floor(bin * 1.12) + 1.0) {
        bins.push_back(bin + 0.5);
    }
    double worstSnr = kInfinity;
    double worstThd = -kInfinity;
    for (const double bin : bins) {
        for (const double phase : {0.0, 0.4, 1.9}) {
            SCOPED_TRACE(testing::Message() << "bin " << bin << ", phase " << phase);
            DoubleFrame tone;
            for (std::size_t n = 0; n < kFrameLength; ++n) {
                tone[n] = 20000.0 * std::sin(2.0 * std::numbers::pi * bin * n / kFrameLength + phase);
            }
            const Figures f = spectral_figures_of(tone);
            EXPECT_GE(f.snr_db, kSnrCeilingDb);
            EXPECT_LE(f.thd_db, kThdFloorDb);
            worstSnr = std::min(worstSnr, f.snr_db);
            worstThd = std::max(worstThd, f.thd_db);
        }
    }
    EXPECT_LT(worstSnr, kSnrCeilingDb + 1.0);
    EXPECT_GT(worstThd, kThdFloorDb - 1.0);
}

}  // namespace
}  // namespace toneprobe::measure::test
