// measure_frame and library_spectrum against the library called directly:
// the bin is ApplyFFT256's (DC competing), the results are what a client
// gets, and concurrent callers get them too.
#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame_measurement.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

struct LibraryCase {
    const char* name;
    Frame frame;
    std::uint32_t sampleRate;
    std::uint32_t bin;
};

// Ten full-scale negative samples, then zeros: the window is 0 under them,
// so the spectrum holds the DC step alone and ApplyFFT256's bin is 0 where
// ApplyFFT, which leaves DC out, picks bin 1.
Frame dc_step_frame() {
    Frame frame = constant_frame(0);
    std::fill_n(frame.begin(), 10, std::int16_t{-32768});
    return frame;
}

std::vector<LibraryCase> library_cases() {
    return {
        {"1 kHz at 48 kHz", tone_frame(1000.0, 16000.0), 48000, 85},
        {"440 Hz at 44.1 kHz", tone_frame(440.0, 3000.0, 44100.0), 44100, 41},
        {"bin 2047", tone_frame(2047.0 * 48000.0 / 4096.0, 8000.0), 48000, 2047},
        {"silence", constant_frame(0), 48000, 0},
        {"DC step", dc_step_frame(), 48000, 0},
    };
}

TEST(MeasureFrame, LibraryResultIsApplyFFT256WithItsBin) {
    for (const LibraryCase& c : library_cases()) {
        SCOPED_TRACE(c.name);
        HarmonicFreqs freqs{};
        HarmonicPowers powers{};
        ApplyFFT256(c.sampleRate, c.frame.data(), 0, &freqs, &powers);

        const FrameMeasurement m = measure_frame(view(c.frame), c.sampleRate);
        EXPECT_EQ(m.library.bin, c.bin);
        EXPECT_EQ(m.library.freqs.fundamental, freqs.fundamental);
        EXPECT_EQ(m.library.freqs.second, freqs.second);
        EXPECT_EQ(m.library.freqs.third, freqs.third);
        EXPECT_EQ(m.library.powers.fundamental, powers.fundamental);
        EXPECT_EQ(m.library.powers.second, powers.second);
        EXPECT_EQ(m.library.powers.third, powers.third);

        const Figures f = compute_figures(view(c.frame), c.sampleRate);
        EXPECT_EQ(m.figures.fundamental_bin, f.fundamental_bin);
        EXPECT_EQ(m.figures.frequency_hz, f.frequency_hz);
        EXPECT_EQ(m.figures.snr_db, f.snr_db);
        EXPECT_EQ(m.figures.level_dbfs, f.level_dbfs);
    }
}

TEST(MeasureFrame, DcStepIsWhereApplyFFTAndApplyFFT256Differ) {
    const Frame frame = dc_step_frame();
    std::array<ComplexFloat, kFrameLength> spectrum;
    std::array<std::uint32_t, TONEPROBE_REPORTED_BINS> power;
    PeakBins peak{};
    ApplyFFT(48000, frame.data(), 0, spectrum.data(), &peak, power.data());
    EXPECT_NE(peak.fundamentalBin, 0u);
    EXPECT_EQ(measure_frame(view(frame), 48000).library.bin, 0u);
}

// The picture of a frame shows the bin the table reports, on ApplyFFT's
// own powers.
TEST(LibrarySpectrum, IsApplyFFTsPowersWithTheReportedBin) {
    for (const LibraryCase& c : library_cases()) {
        SCOPED_TRACE(c.name);
        std::array<ComplexFloat, kFrameLength> spectrum;
        std::array<std::uint32_t, TONEPROBE_REPORTED_BINS> power;
        PeakBins peak{};
        ApplyFFT(c.sampleRate, c.frame.data(), 0, spectrum.data(), &peak, power.data());

        const LibrarySpectrum s = library_spectrum(view(c.frame), c.sampleRate);
        EXPECT_EQ(s.power, power);
        EXPECT_EQ(s.bin, c.bin);
        EXPECT_EQ(s.bin, measure_frame(view(c.frame), c.sampleRate).library.bin);
    }
}

// Threads measuring different frames at once get what one thread gets:
// the layer serialises its use of ApplyFFT256's shared buffer.
TEST(MeasureFrame, ConcurrentCallersGetTheSerialResults) {
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kRounds = 20;
    std::vector<Frame> frames;
    std::vector<FrameMeasurement> expected;
    for (std::size_t i = 0; i < kThreads; ++i) {
        frames.push_back(tone_frame(300.0 + 1700.0 * static_cast<double>(i), 5000.0 + 4000.0 * static_cast<double>(i)));
        expected.push_back(measure_frame(view(frames.back()), 48000));
    }
    std::vector<std::size_t> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (std::size_t round = 0; round < kRounds; ++round) {
                FrameMeasurement m;
                try {
                    m = measure_frame(view(frames[i]), 48000);
                } catch (const std::exception&) {  // the library's two entries disagreed
                    ++mismatches[i];
                    continue;
                }
                const bool same = m.library.bin == expected[i].library.bin &&
                                  m.library.freqs.fundamental == expected[i].library.freqs.fundamental &&
                                  m.library.powers.fundamental == expected[i].library.powers.fundamental &&
                                  m.library.powers.second == expected[i].library.powers.second &&
                                  m.library.powers.third == expected[i].library.powers.third &&
                                  m.figures.snr_db == expected[i].figures.snr_db;
                mismatches[i] += same ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < kThreads; ++i) {
        EXPECT_EQ(mismatches[i], 0u) << "thread " << i;
    }
}

}  // namespace
}  // namespace toneprobe::measure::test
