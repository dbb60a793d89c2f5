// What the analysis entries may touch in the caller's memory: they read
// exactly the frame at `offset`, never write it, and write exactly the
// documented outputs.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

// Both tests run an analysis entry three times on one frame, with the rest of the buffer filled
// with 0, -32768 or 32767, so that a read outside the frame would make the runs differ. The
// outputs lie between guard values that are checked after each call, and the samples are compared
// with a copy taken before it. The results are kept across the runs and compared with those of the
// first one after the loop.
constexpr std::int32_t kOffset = 4096 + 17;

// The frame at kOffset inside a longer buffer whose other samples are
// `surround`.
std::vector<std::int16_t> embedded_frame(const std::vector<std::int16_t>& frame, std::int16_t surround) {
    // With kFrame = 4096 the buffer has 12288 samples and the frame fills 4113 to 8208, which
    // leaves 4113 surrounding samples before it and 4079 behind. The offset is no multiple of the
    // frame size, so an offset that is ignored or rounded reads surround.
    std::vector<std::int16_t> buffer(3 * kFrame, surround);
    std::copy(frame.begin(), frame.end(), buffer.begin() + kOffset);
    return buffer;
}

TEST(CallerMemory, ApplyFFTReadsOnlyItsFrameAndWritesOnlyItsOutputs) {
    const auto frame = noise_frame(5u, -32768, 32767);
    constexpr std::size_t kGuard = 8;
    const ComplexFloat guardValue{-7.5f, 9.25f};
    const std::uint32_t guardWord = 0xA5A5A5A5u;

    std::vector<std::vector<ComplexFloat>> spectra;
    std::vector<std::vector<std::uint32_t>> powers;
    std::vector<PeakBins> peaks;
    for (const std::int16_t surround : {std::int16_t{0}, std::int16_t{-32768}, std::int16_t{32767}}) {
        auto buffer = embedded_frame(frame, surround);
        const auto bufferBefore = buffer;
        std::vector<ComplexFloat> spectrum(kFrame + 2 * kGuard, guardValue);
        std::vector<std::uint32_t> power(kBins + 2 * kGuard, guardWord);
        // Only the middle record is handed over; its neighbours catch a write that runs over on
        // either side.
        PeakBins peak[3] = {{guardWord, guardWord}, {0, 0}, {guardWord, guardWord}};

        ApplyFFT(48000, buffer.data(), kOffset, spectrum.data() + kGuard, &peak[1], power.data() + kGuard);

        EXPECT_EQ(buffer, bufferBefore) << "the caller's samples were written";
        for (std::size_t i = 0; i < kGuard; ++i) {
            // The guards behind the spectrum start at 8 + 4096 = 4104, so i = 0 checks elements 0
            // and 4104.
            for (const std::size_t at : {i, kGuard + kFrame + i}) {
                ASSERT_TRUE(same_bits(&spectrum[at], &guardValue, 1)) << "spectrum guard " << at;
            }
            ASSERT_EQ(power[i], guardWord) << "power guard before the array";
            ASSERT_EQ(power[kGuard + kBins + i], guardWord) << "power guard after the array";
        }
        EXPECT_EQ(peak[0].secondBin, guardWord);
        EXPECT_EQ(peak[2].fundamentalBin, guardWord);
        spectra.emplace_back(spectrum.begin() + kGuard, spectrum.begin() + kGuard + kFrame);
        powers.emplace_back(power.begin() + kGuard, power.begin() + kGuard + kBins);
        peaks.push_back(peak[1]);
    }
    // Run 0 is the reference, hence the start at 1.
    for (std::size_t s = 1; s < spectra.size(); ++s) {
        EXPECT_TRUE(same_bits(spectra[s].data(), spectra[0].data(), kFrame)) << "samples outside the frame were read";
        EXPECT_EQ(powers[s], powers[0]);
        EXPECT_EQ(peaks[s].fundamentalBin, peaks[0].fundamentalBin);
    }
}

TEST(CallerMemory, ApplyFFT256ReadsOnlyItsFrameAndWritesOnlyItsRecords) {
    const auto frame = sine_frame(1000.0, 12000.0, 48000.0);
    std::vector<HarmonicPowers> results;
    for (const std::int16_t surround : {std::int16_t{0}, std::int16_t{-32768}, std::int16_t{32767}}) {
        auto buffer = embedded_frame(frame, surround);
        const auto bufferBefore = buffer;
        HarmonicFreqs freqs[3] = {{1, 2, 3}, {}, {4, 5, 6}};
        HarmonicPowers powers[3] = {{7, 8, 9}, {}, {10, 11, 12}};

        ApplyFFT256(48000, buffer.data(), kOffset, &freqs[1], &powers[1]);

        EXPECT_EQ(buffer, bufferBefore) << "the caller's samples were written";
        // On each side the field next to the middle record is checked: `third` ends the record
        // before it, `fundamental` begins the one after.
        EXPECT_EQ(freqs[0].third, 3u);
        EXPECT_EQ(freqs[2].fundamental, 4u);
        EXPECT_EQ(powers[0].third, 9u);
        EXPECT_EQ(powers[2].fundamental, 10u);
        // Bin 85 is 85 * 48000 / 4096 = 996.09 Hz, reported as 996. This also shows that the
        // middle record, which started as {}, was filled in.
        EXPECT_EQ(freqs[1].fundamental, 996u);
        results.push_back(powers[1]);
    }
    for (const auto& r : results) {
        EXPECT_EQ(r.fundamental, results[0].fundamental) << "samples outside the frame were read";
        EXPECT_EQ(r.second, results[0].second);
        EXPECT_EQ(r.third, results[0].third);
    }
}

}  // namespace
}  // namespace toneprobe::test
