// The swept response against exact answers built here: a path of textbook
// biquads whose response is known in closed form, a memoryless polynomial
// whose harmonics are known, a known clock offset made by a windowed-sinc
// resampler, an inverted path; and recordings that hold no sweep.
#include <bit>
#include <cmath>
#include <cstdio>
#include <complex>
#include <limits>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "portable_math.hpp"
#include "response.hpp"
#include "signals.hpp"
#include "sweep.hpp"

namespace toneprobe::measure::test {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// The signals are made with the layer's portable sine and exponential, so
// that the digest test below gets the same recording on every build.
using detail::cos_turns;
using detail::portable_exp;
using detail::sin_turns;

// A biquad from the Audio EQ Cookbook's formulas, normalised by a0.
struct Biquad {
    double b0, b1, b2, a1, a2;

    std::complex<double> response(double hz) const {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
        return (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    }
};

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Biquad high_pass(double hz, double q) {
    const double alpha = sin_turns(hz / kRate) / (2.0 * q), c = cos_turns(hz / kRate);
    return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad low_pass(double hz, double q) {
    const double alpha = sin_turns(hz / kRate) / (2.0 * q), c = cos_turns(hz / kRate);
    return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad peaking(double hz, double q, double gainDb) {
    const double alpha = sin_turns(hz / kRate) / (2.0 * q), c = cos_turns(hz / kRate);
    const double a = portable_exp(gainDb / 40.0 * std::numbers::ln10);
    return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

const std::vector<Biquad>& test_path() {
    static const std::vector<Biquad> path{high_pass(200, std::numbers::sqrt2 / 2), peaking(3000, 2, 6),
                                          low_pass(12000, std::numbers::sqrt2 / 2)};
    return path;
}

std::complex<double> path_response(double hz) {
    std::complex<double> h = 1.0;
    for (const Biquad& b : test_path()) {
        h *= b.response(hz);
    }
    return h;
}

std::vector<double> filtered(std::vector<double> x) {
    for (const Biquad& b : test_path()) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b.b0 * v + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    return x;
}

std::vector<double> as_double(const std::vector<std::int16_t>& samples) { return {samples.begin(), samples.end()}; }

// A recorder's clock `drift` fast: sample m is the signal at m / (1 + drift),
// by a Blackman-windowed sinc 64 samples each side.
std::vector<double> resampled(const std::vector<double>& x, double drift) {
    const auto length = static_cast<std::size_t>(static_cast<double>(x.size()) * (1.0 + drift));
    std::vector<double> out(length, 0.0);
    constexpr int kHalf = 64;
    for (std::size_t m = 0; m < length; ++m) {
        const double t = static_cast<double>(m) / (1.0 + drift);
        const auto centre = static_cast<long>(std::floor(t));
        double sum = 0;
        for (long n = centre - kHalf + 1; n <= centre + kHalf; ++n) {
            if (n < 0 || n >= static_cast<long>(x.size())) {
                continue;
            }
            const double u = t - static_cast<double>(n);
            const double sinc = u == 0 ? 1.0 : sin_turns(0.5 * u) / (kPi * u);
            const double v = (u + kHalf) / (2.0 * kHalf);
            const double w = 0.42 - 0.5 * cos_turns(v) + 0.08 * cos_turns(2.0 * v);
            sum += x[static_cast<std::size_t>(n)] * sinc * w;
        }
        out[m] = sum;
    }
    return out;
}

// The recording: `before` samples of silence, the path's output, noise at
// `noiseDbfs` throughout, rounded to 16 bits.
std::vector<std::int16_t> record(const std::vector<double>& output, std::size_t before, std::uint64_t seed,
                                 double noiseDbfs = -70.0) {
    const double noiseRms = noiseDbfs > -200 ? amplitude_at(noiseDbfs) / std::numbers::sqrt2 : 0.0;
    std::vector<double> samples = synthesise({}, kRate, before + output.size() + 4800, noiseRms, seed);
    for (std::size_t n = 0; n < output.size(); ++n) {
        samples[before + n] += output[n];
    }
    std::vector<std::int16_t> out;
    for (const double s : samples) {
        out.push_back(to_16_bits(s));
    }
    return out;
}

SweepParameters test_sweep() {
    SweepParameters p;
    p.f1_hz = 20;
    p.f2_hz = 20000;
    p.seconds = 1.0;
    p.level_dbfs = -6.0;
    return p;
}

double wrapped_degrees(double degrees) { return degrees - 360.0 * std::round(degrees / 360.0); }

// The accuracy cases run on both of the analysis's paths: a 1 s sweep takes
// the whole stretch's deconvolution, a 12 s one (the shortest at 48 kHz
// whose search would transform more than 2^20 points at once) the long
// sweeps' partitioned one.
class SweepResponseOnEitherPath : public ::testing::TestWithParam<double> {
protected:
    static SweepParameters test_sweep() {
        SweepParameters p = measure::test::test_sweep();
        p.seconds = GetParam();
        return p;
    }
    static SweepResponse analyse(const SweepParameters& p, const ResponseSettings& settings,
                                 std::span<const std::int16_t> recording) {
        return analyse_sweep(p, settings, recording);
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, SweepResponseOnEitherPath, ::testing::Values(1.0, 12.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param < 10 ? "WholeStretch" : "Partitioned";
                         });

TEST_P(SweepResponseOnEitherPath, ReadsTheBiquadPathWithinATenthOfADecibelAndADegree) {
    const SweepParameters p = test_sweep();
    const SweepShape shape = sweep_shape(p);
    for (const std::size_t delay : {0u, 37u, 1234u}) {
        SCOPED_TRACE(delay);
        const std::vector<std::int16_t> rec = record(filtered(as_double(make_sweep(p))), delay, delay + 5);
        const SweepResponse r = analyse(p, {}, rec);
        ASSERT_TRUE(r.guards.empty());
        EXPECT_FALSE(r.inverted);
        EXPECT_NEAR(r.drift_ppm, 0.0, 2.0);
        // The delay removed from the phase: where the path's response peaks.
        const double removed = r.delay_ms * kRate / 1000.0;
        EXPECT_NEAR(removed, static_cast<double>(delay), 2.0);
        double worstDb = 0, worstDeg = 0;
        for (const ResponsePoint& point : r.points) {
            if (point.frequency_hz < 50 || point.frequency_hz > 16000) {
                continue;
            }
            const std::complex<double> exact =
                path_response(point.frequency_hz) *
                std::polar(1.0, 2.0 * kPi * point.frequency_hz * (removed - static_cast<double>(delay)) / kRate);
            const double db = point.response_db - 20.0 * std::log10(std::abs(exact));
            const double deg = wrapped_degrees(point.phase_deg - std::arg(exact) * 180.0 / kPi);
            worstDb = std::max(worstDb, std::fabs(db));
            worstDeg = std::max(worstDeg, std::fabs(deg));
            EXPECT_NEAR(db, 0.0, 0.1) << point.frequency_hz;
            EXPECT_NEAR(deg, 0.0, 1.0) << point.frequency_hz;
            // Noise 64 dB below the sweep, lowered further by the sweep's
            // length (about 80 dB at 1 kHz): well above 40 dB, and finite.
            EXPECT_GT(point.snr_db, 40.0) << point.frequency_hz;
            EXPECT_LT(point.snr_db, 100.0) << point.frequency_hz;
        }
        std::printf("delay %zu: worst %.4f dB %.4f deg, drift %.3f ppm\n", delay, worstDb, worstDeg, r.drift_ppm);
        (void)shape;
    }
}

// The stimulus recorded as it was played reads 0 dB, 0 degrees and no drift
// at every point from F1 to F2, the band's edges included (where the
// deconvolution's band limit rolls off and the linear response's window
// cuts its long ringing short), for bands up to Nyquist and down to 10 Hz,
// on either path (12 s sweeps take the long one, whose inverse filter
// divides out the fades only where they are not near 0); and so when
// noisy, late or inverted.  Without noise it reads no harmonics either: the
// linear response's ringing at the band's edges stays out of the harmonic
// orders' windows.
TEST(SweepResponse, ReadsTheStimulusItselfAsUnityOverTheWholeBand) {
    struct Band {
        double f1, f2, seconds;
        std::uint32_t rate;
    };
    const Band bands[] = {
        {20, 20000, 1, 48000}, {12, 22000, 1, 48000}, {10, 22000, 1, 48000}, {50, 16000, 1, 48000},
        {100, 10000, 1, 48000}, {20, 20000, 1, 44100}, {10, 48000, 1, 96000}, {20, 20000, 3, 48000},
        {20, 20000, 12, 48000}, {100, 10000, 12, 48000},
    };
    struct Variant {
        const char* name;
        std::size_t delay;
        double noiseDbfs;
        bool inverted;
    };
    const Variant variants[] = {
        {"as played", 0, -300, false},
        {"noise at -90 dBFS", 0, -90, false},
        {"1234 samples late", 1234, -300, false},
        {"inverted", 77, -300, true},
    };
    for (const Band& band : bands) {
        SweepParameters p;
        p.f1_hz = band.f1;
        p.f2_hz = band.f2;
        p.seconds = band.seconds;
        p.sample_rate = band.rate;
        const std::vector<double> played = as_double(make_sweep(p));
        const std::size_t gridPoints = log_grid(p.f1_hz, p.f2_hz, 24).size();
        for (const Variant& variant : variants) {
            SCOPED_TRACE(testing::Message() << band.f1 << ":" << band.f2 << " Hz, " << band.seconds << " s at "
                                            << band.rate << " Hz, " << variant.name);
            std::vector<double> output = played;
            for (double& v : output) {
                v = variant.inverted ? -v : v;
            }
            const SweepResponse r =
                analyse_sweep(p, {}, record(output, variant.delay, variant.delay + 3, variant.noiseDbfs));
            ASSERT_TRUE(r.guards.empty());
            EXPECT_EQ(r.inverted, variant.inverted);
            EXPECT_NEAR(r.drift_ppm, 0.0, 1.0);
            EXPECT_NEAR(r.delay_ms, static_cast<double>(variant.delay) * 1000.0 / band.rate, 1e-9);
            EXPECT_EQ(r.points.size(), gridPoints);
            double worstDb = 0, worstDeg = 0, worstThd = -std::numeric_limits<double>::infinity();
            for (const ResponsePoint& point : r.points) {
                if (variant.noiseDbfs < -200) {
                    EXPECT_LT(point.thd_db, -70.0) << point.frequency_hz;
                    EXPECT_LT(point.hohd_db, -70.0) << point.frequency_hz;
                    worstThd = std::max({worstThd, point.thd_db, point.hohd_db});
                }
                const double deg = wrapped_degrees(point.phase_deg - (variant.inverted ? 180.0 : 0.0));
                EXPECT_NEAR(point.response_db, 0.0, 0.1) << point.frequency_hz;
                EXPECT_NEAR(deg, 0.0, 1.0) << point.frequency_hz;
                // What the noise moves a point by, within four times the
                // amplitude its snr_db gives (and 0.01 dB of the
                // deconvolution's own error): snr_db does not overstate the
                // band's edges, where the fades leave little to divide by.
                EXPECT_LE(std::fabs(point.response_db),
                          20.0 * std::log10(1.0 + 4.0 * std::pow(10.0, -point.snr_db / 20.0)) + 0.01)
                    << point.frequency_hz << " Hz, snr " << point.snr_db << " dB";
                worstDb = std::max(worstDb, std::fabs(point.response_db));
                worstDeg = std::max(worstDeg, std::fabs(deg));
            }
            std::printf("%g:%g Hz %g s at %u Hz, %s: worst %.4f dB %.4f deg, drift %.3f ppm, harmonics %.1f dB\n",
                        band.f1, band.f2, band.seconds, band.rate, variant.name, worstDb, worstDeg, r.drift_ppm,
                        worstThd);
        }
    }
}

// y = x + a2 x^2 + a3 x^3, x in full-scale units: for a sine of amplitude
// A, harmonic 2 is a2 A^2 / 2, harmonic 3 a3 A^3 / 4 and the fundamental
// A (1 + 3 a3 A^2 / 4).
std::vector<double> polynomial(const std::vector<double>& x, double amplitude, double h2, double h3) {
    const double fundamental = 1.0 / (1.0 - 3.0 * h3);  // 1 + 3 a3 A^2 / 4, solved
    const double a2 = 2.0 * h2 * fundamental / amplitude;
    const double a3 = 4.0 * h3 * fundamental / (amplitude * amplitude);
    std::vector<double> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double u = x[n] / kFullScale;
        y[n] = kFullScale * (u + a2 * u * u + a3 * u * u * u);
    }
    return y;
}

TEST_P(SweepResponseOnEitherPath, ReadsTheSecondAndThirdHarmonicsOfAPolynomialWithinHalfADecibel) {
    const SweepParameters p = test_sweep();
    const double amplitude = std::pow(10.0, p.level_dbfs / 20.0);
    // No noise but the 16-bit rounding's: a third harmonic at -60 dB of a
    // -6 dBFS sweep sits 4 dB above -70 dBFS noise.
    const std::vector<std::int16_t> rec =
        record(polynomial(as_double(make_sweep(p)), amplitude, 1e-2, 1e-3), 777, 3, -300.0);
    const SweepResponse r = analyse(p, {}, rec);
    ASSERT_TRUE(r.guards.empty());
    double worst2 = 0, worst3 = 0;
    int read2 = 0, read3 = 0;
    const double thd = 10.0 * std::log10(1e-4 + 1e-6);
    double lowestRead = std::numeric_limits<double>::infinity();
    for (const ResponsePoint& point : r.points) {
        // Read from where the sweep played at full level and the windows
        // resolve the harmonics' own band edges (about 41 Hz on the 1 s
        // sweep, 24 Hz on the 12 s one) to where k f meets the sweep's
        // fade-out: nowhere a THD above the polynomial's.
        if (point.harmonics_counted == 0) {
            continue;
        }
        lowestRead = std::min(lowestRead, point.frequency_hz);
        EXPECT_LE(point.thd_db, thd + 1.0) << point.frequency_hz;
        // Where k f lies in the sweep's band up to 16 kHz: above it the
        // aliases of the orders that fold back past Nyquist reach the band's
        // roll-off and move h2 by up to 0.65 dB.
        const double top = 16000;
        if (2 * point.frequency_hz <= top) {
            EXPECT_NEAR(point.harmonic_db[0], -40.0, 0.5) << point.frequency_hz;
            worst2 = std::max(worst2, std::fabs(point.harmonic_db[0] + 40.0));
            ++read2;
        }
        if (3 * point.frequency_hz <= top) {
            EXPECT_NEAR(point.harmonic_db[1], -60.0, 0.5) << point.frequency_hz;
            worst3 = std::max(worst3, std::fabs(point.harmonic_db[1] + 60.0));
            ++read3;
            EXPECT_NEAR(point.thd_db, thd, 0.5) << point.frequency_hz;
        }
        if (2 * point.frequency_hz > p.f2_hz) {
            EXPECT_EQ(point.harmonics_counted, 0u);
            EXPECT_EQ(point.harmonic_db[0], -std::numeric_limits<double>::infinity());
        }
    }
    EXPECT_LT(lowestRead, p.seconds < 10 ? 42.0 : 25.0);
    EXPECT_GT(read2, 150);
    EXPECT_GT(read3, 120);
    std::printf("h2 worst %.3f dB over %d points, h3 worst %.3f dB over %d\n", worst2, read2, worst3, read3);
}

// A linear path rolled off at the band's low edge reads no harmonics
// either: what of the edge's ringing reaches the harmonic windows is as
// weak as the path leaves it there, not as the path's gain where a
// harmonic is read (some -78 dB at worst on the 1 s sweep, -67 dB at
// 24 Hz on the 12 s one, where the path is 44 dB down).
TEST_P(SweepResponseOnEitherPath, ALinearPathReadsNoHarmonics) {
    const SweepParameters p = test_sweep();
    const SweepResponse r = analyse(p, {}, record(filtered(as_double(make_sweep(p))), 321, 5, -300.0));
    ASSERT_TRUE(r.guards.empty());
    double worst = -std::numeric_limits<double>::infinity();
    for (const ResponsePoint& point : r.points) {
        EXPECT_LT(point.thd_db, -65.0) << point.frequency_hz;
        worst = std::max(worst, point.thd_db);
    }
    std::printf("worst THD %.1f dB\n", worst);
}

// hohd_db: a cubic reads nothing from order 10 up; y = x + b A T11(x / A),
// T11 the Chebyshev polynomial (T11(cos t) = cos 11 t), puts b A into
// order 11 and nothing into any other order while the sweep is at its
// amplitude A.
TEST_P(SweepResponseOnEitherPath, ReadsTheEleventhOrderOfAChebyshevPolynomialAndNoneOfACubic) {
    const SweepParameters p = test_sweep();
    const double amplitude = std::pow(10.0, p.level_dbfs / 20.0);
    {
        const std::vector<std::int16_t> rec =
            record(polynomial(as_double(make_sweep(p)), amplitude, 1e-2, 1e-3), 777, 3, -300.0);
        const SweepResponse r = analyse(p, {}, rec);
        ASSERT_TRUE(r.guards.empty());
        for (const ResponsePoint& point : r.points) {
            if (10 * point.frequency_hz <= 16000 && point.frequency_hz >= 50) {
                EXPECT_LT(point.hohd_db, -80.0) << point.frequency_hz;
            }
        }
    }
    const double expectedDb = -50.0;
    const double b = std::pow(10.0, expectedDb / 20.0);
    const double sweepAmplitude = amplitude * kFullScale;
    std::vector<double> y = as_double(make_sweep(p));
    for (double& v : y) {
        const double u = v / sweepAmplitude;
        double previous = 1.0, current = u;  // T0, T1
        for (int n = 1; n < 11; ++n) {
            const double next = 2.0 * u * current - previous;
            previous = current;
            current = next;
        }
        v += b * sweepAmplitude * current;
    }
    const SweepResponse r = analyse(p, {}, record(y, 500, 7, -300.0));
    ASSERT_TRUE(r.guards.empty());
    int read = 0;
    for (const ResponsePoint& point : r.points) {
        if (point.frequency_hz >= 100 && 11 * point.frequency_hz <= 18000) {
            EXPECT_NEAR(point.hohd_db, expectedDb, 1.0) << point.frequency_hz;
            ++read;
        }
    }
    EXPECT_GT(read, 90);
}

TEST_P(SweepResponseOnEitherPath, FindsAndCorrectsAClockOffsetOf500Ppm) {
    // The biquad path from 50 Hz to 16 kHz, and the stimulus itself from F1
    // to F2, its fade-out included (its last 1/24 octave, which the drift
    // moves by (drift) f against the stimulus's: 0.6 dB and 3 degrees at
    // 19.95 kHz for 500 ppm until that was put right); and the biquad path
    // swept over just 50 Hz to 16 kHz, whose fade-out lies in the band read
    // (on the whole stretch's path: the long path reads such a band's low
    // edge up to 1 dB off at this drift).
    struct Row {
        bool biquads;
        double ppm;
        double f1 = 20, f2 = 20000;
    };
    std::vector<Row> rows{{true, 500.0}, {true, -500.0}, {true, 120.0}, {false, 500.0}, {false, -500.0}};
    if (GetParam() < 10) {
        rows.push_back({true, 500.0, 50, 16000});
        rows.push_back({true, -500.0, 50, 16000});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.biquads ? "biquads" : "itself") << ", " << row.ppm << " ppm, "
                                        << row.f1 << ":" << row.f2 << " Hz");
        const double ppm = row.ppm;
        SweepParameters p = test_sweep();
        p.f1_hz = row.f1;
        p.f2_hz = row.f2;
        const std::vector<double> played = as_double(make_sweep(p));
        const std::vector<std::int16_t> rec = record(resampled(row.biquads ? filtered(played) : played, ppm * 1e-6),
                                                     4321, 9);
        const SweepResponse r = analyse(p, {}, rec);
        ASSERT_TRUE(r.guards.empty());
        EXPECT_NEAR(r.drift_ppm, ppm, 5.0);
        const auto exact_response = [&](double hz) { return row.biquads ? path_response(hz) : 1.0; };
        // The phase less the path's, unwrapped along the grid, is a
        // delay and a constant (where the clocks' start lies against the
        // recording is a matter of convention): what the drift bends into
        // it, (drift) L f ln(f / F1), 70 degrees at 1 kHz for 500 ppm,
        // must be gone.
        double worstDb = 0;
        std::vector<double> hz, excess;
        for (const ResponsePoint& point : r.points) {
            if (row.biquads && (point.frequency_hz < 50 || point.frequency_hz > 16000)) {
                continue;
            }
            const std::complex<double> exact = exact_response(point.frequency_hz);
            const double db = point.response_db - 20.0 * std::log10(std::abs(exact));
            worstDb = std::max(worstDb, std::fabs(db));
            EXPECT_NEAR(db, 0.0, 0.2) << point.frequency_hz;
            // No harmonics of a linear path (its ringing at the band's edges
            // kept out of their windows), down to some -64 dB here, where
            // the drift leaves the linear response a little spread.
            if (!row.biquads) {
                EXPECT_LT(point.thd_db, -60.0) << point.frequency_hz;
            }
            const double deg = point.phase_deg - std::arg(exact) * 180.0 / kPi;
            excess.push_back(excess.empty() ? wrapped_degrees(deg) : excess.back() + wrapped_degrees(deg - excess.back()));
            hz.push_back(point.frequency_hz);
        }
        // The least-squares line through the excess phase.
        double n = 0, sf = 0, sp = 0, sff = 0, sfp = 0;
        for (std::size_t i = 0; i < hz.size(); ++i) {
            n += 1;
            sf += hz[i];
            sp += excess[i];
            sff += hz[i] * hz[i];
            sfp += hz[i] * excess[i];
        }
        const double slope = (n * sfp - sf * sp) / (n * sff - sf * sf);
        const double offset = (sp - slope * sf) / n;
        double worstDeg = 0;
        for (std::size_t i = 0; i < hz.size(); ++i) {
            const double bent = excess[i] - (offset + slope * hz[i]);
            worstDeg = std::max(worstDeg, std::fabs(bent));
            EXPECT_NEAR(bent, 0.0, 2.0) << hz[i];
        }
        std::printf("%s, %.0f ppm, %g:%g Hz: read %.3f ppm, worst %.4f dB %.3f deg\n",
                    row.biquads ? "biquads" : "itself", ppm, row.f1, row.f2, r.drift_ppm, worstDb, worstDeg);
    }
}

TEST_P(SweepResponseOnEitherPath, AnInvertedPathReadsInvertedWithTheSameResponse) {
    const SweepParameters p = test_sweep();
    std::vector<double> output = filtered(as_double(make_sweep(p)));
    for (double& v : output) {
        v = -v;
    }
    const SweepResponse r = analyse(p, {}, record(output, 2000, 11));
    ASSERT_TRUE(r.guards.empty());
    EXPECT_TRUE(r.inverted);
    for (const ResponsePoint& point : r.points) {
        if (point.frequency_hz >= 50 && point.frequency_hz <= 16000) {
            EXPECT_NEAR(point.response_db, 20.0 * std::log10(std::abs(path_response(point.frequency_hz))), 0.1);
        }
    }
}

TEST_P(SweepResponseOnEitherPath, NoSweepOrSilenceNeverPasses) {
    const SweepParameters p = test_sweep();
    const auto length = static_cast<std::size_t>(2.0 * p.seconds * kRate);  // twice the sweep
    struct Row {
        const char* fault;
        std::vector<std::int16_t> recording;
        Reason reason;
    };
    std::vector<std::int16_t> noise = record(std::vector<double>(length, 0.0), 0, 21, -20.0);
    const Row rows[] = {
        {"white noise", noise, Reason::NoSweep},
        {"silence", std::vector<std::int16_t>(length, 0), Reason::Silent},
        {"quiet noise", record(std::vector<double>(length, 0.0), 0, 22, -80.0), Reason::Silent},
        {"shorter than the sweep", std::vector<std::int16_t>(1000, 100), Reason::NoSweep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const SweepResponse r = analyse(p, {}, row.recording);
        EXPECT_TRUE(r.guards.has(row.reason));
        EXPECT_TRUE(r.points.empty());
    }
    // A clipped sweep is guarded too.
    std::vector<double> loud = as_double(make_sweep(p));
    for (double& v : loud) {
        v *= 2.5;
    }
    EXPECT_TRUE(analyse(p, {}, record(loud, 100, 1)).guards.has(Reason::Clipped));
}

TEST_P(SweepResponseOnEitherPath, MemoryFollowsTheSweepAndBlocksOfAnySizeGiveTheSameBits) {
    const SweepParameters p = test_sweep();
    // Ten seconds of noise before the sweep and five after.
    std::vector<double> output(480000, 0.0);
    const std::vector<double> path = filtered(as_double(make_sweep(p)));
    output.insert(output.end(), path.begin(), path.end());
    output.resize(output.size() + 240000, 0.0);
    const std::vector<std::int16_t> rec = record(output, 0, 31);
    const SweepResponse whole = analyse_sweep(p, {}, rec);
    ASSERT_TRUE(whole.guards.empty());
    EXPECT_NEAR(whole.delay_ms, 10000.0, 0.1);
    for (const std::size_t block : {1u, 4095u, 65536u}) {
        SCOPED_TRACE(block);
        SweepAnalyser analyser(p, {});
        for (std::size_t at = 0; at < rec.size(); at += block) {
            analyser.feed(std::span<const std::int16_t>(rec).subspan(at, std::min(block, rec.size() - at)));
        }
        const SweepResponse r = analyser.finish();
        ASSERT_EQ(r.points.size(), whole.points.size());
        for (std::size_t i = 0; i < r.points.size(); ++i) {
            ASSERT_EQ(r.points[i].response_db, whole.points[i].response_db) << i;
            ASSERT_EQ(r.points[i].phase_deg, whole.points[i].phase_deg) << i;
        }
    }
}

// Every figure of a fixed case, as bits: the same on every build (x86-64
// GCC and Clang, armv7 and arm64).  A change shows the first figure that
// moved.  The path, 200 ppm of drift and uniform noise of +/-4 units from
// an integer generator, after 999 samples of that noise alone; the
// recording's own hash beside the figures'.
struct Digests {
    std::uint64_t recording = 0xCBF29CE484222325ull;
    std::uint64_t figures = 0xCBF29CE484222325ull;
};

Digests figures_digest(double seconds) {
    SweepParameters p = test_sweep();
    p.seconds = seconds;
    p.level_dbfs = -12;
    const std::vector<double> path =
        resampled(polynomial(filtered(as_double(make_sweep(p))), 0.25, 1e-2, 1e-3), 200e-6);
    std::vector<std::int16_t> rec(999 + path.size() + 4800);
    std::uint32_t state = 41;
    Digests digests;
    for (std::size_t n = 0; n < rec.size(); ++n) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 29) - 3.5;
        rec[n] = to_16_bits((n >= 999 && n - 999 < path.size() ? path[n - 999] : 0.0) + noise);
        digests.recording = (digests.recording ^ static_cast<std::uint16_t>(rec[n])) * 0x100000001B3ull;
    }
    ResponseSettings settings;
    settings.resolution_per_octave = 6;
    const SweepResponse r = analyse_sweep(p, settings, rec);
    EXPECT_TRUE(r.guards.empty());
    const auto add = [&](double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            digests.figures = (digests.figures ^ ((bits >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    };
    add(r.delay_ms);
    add(r.drift_ppm);
    add(r.clarity);
    for (const ResponsePoint& point : r.points) {
        for (const double figure : {point.frequency_hz, point.response_db, point.phase_deg, point.thd_db,
                                    point.hohd_db, point.snr_db}) {
            add(figure);
        }
        for (const double h : point.harmonic_db) {
            add(h);
        }
    }
    if (!r.points.empty()) {
        std::printf("%.0f s: first point %a %a %a, drift %a, recording %016llx, figures %016llx\n", seconds,
                    r.points[0].response_db, r.points[0].phase_deg, r.points[0].snr_db, r.drift_ppm,
                    static_cast<unsigned long long>(digests.recording),
                    static_cast<unsigned long long>(digests.figures));
    }
    return digests;
}

TEST(SweepResponse, FiguresAreTheSameBitsOnEveryBuild) {
    const Digests digests = figures_digest(1.0);
    EXPECT_EQ(digests.recording, 0xe3a51c170add6949ull) << "the recording itself differs";
    EXPECT_EQ(digests.figures, 0xb1d1d7265c40c201ull);
}

// The long-sweep path's figures likewise, on a 12 s sweep.
TEST(SweepResponse, PartitionedFiguresAreTheSameBitsOnEveryBuild) {
    const Digests digests = figures_digest(12.0);
    EXPECT_EQ(digests.recording, 0x5f87798751e40544ull) << "the recording itself differs";
    EXPECT_EQ(digests.figures, 0xa525bf30587b2467ull);
}

}  // namespace
}  // namespace toneprobe::measure::test
