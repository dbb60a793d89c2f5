// ApplyFFT256 shares one library-wide work buffer, so callers serialise it;
// with a caller's mutex around each call, several threads get exactly the
// single-threaded results, while ApplyFFT, which may overlap with it, runs on
// other threads at the same time.  Under ThreadSanitizer (the tsan preset)
// this also shows that nothing else in the library is shared unguarded.
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

struct Harmonics {
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
};

bool same(const Harmonics& a, const Harmonics& b) {
    return a.freqs.fundamental == b.freqs.fundamental && a.freqs.second == b.freqs.second &&
           a.freqs.third == b.freqs.third && a.powers.fundamental == b.powers.fundamental &&
           a.powers.second == b.powers.second && a.powers.third == b.powers.third;
}

TEST(ThreadsSerialised, ApplyFFT256UnderACallersMutexMatchesSequential) {
    constexpr int kSerialisedThreads = 6;
    constexpr int kOverlappingThreads = 2;
    constexpr int kRounds = 20;
    constexpr std::uint32_t kRate = 48000;

    // A different frame per thread, so a call that saw another thread's
    // data in the shared buffer would give another tone.
    std::vector<std::vector<std::int16_t>> frames;
    std::vector<Harmonics> expected(kSerialisedThreads);
    for (int t = 0; t < kSerialisedThreads; ++t) {
        frames.push_back(t % 3 == 2 ? noise_frame(300u + t, -20000, 20000)
                                    : sine_frame(375.0 * (t + 1), 6000.0 + 1000.0 * t, kRate));
        ApplyFFT256(kRate, frames[t].data(), 0, &expected[t].freqs, &expected[t].powers);
    }
    // The expected tones differ from thread to thread, or the test could not
    // tell one thread's frame from another's.
    for (int t = 1; t < kSerialisedThreads; ++t) {
        ASSERT_FALSE(same(expected[t], expected[t - 1])) << "threads " << t - 1 << " and " << t;
    }

    const std::vector<std::int16_t> otherFrame = sine_frame(1000.0, 12000.0, kRate);
    std::vector<ComplexFloat> otherSpectrum(kFrame);
    std::vector<std::uint32_t> otherPower(kBins);
    PeakBins otherPeak{};
    ApplyFFT(kRate, otherFrame.data(), 0, otherSpectrum.data(), &otherPeak, otherPower.data());

    std::mutex applyFft256Lock;
    std::vector<int> mismatches(kSerialisedThreads + kOverlappingThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSerialisedThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Harmonics got;
                {
                    const std::lock_guard<std::mutex> hold(applyFft256Lock);
                    ApplyFFT256(kRate, frames[t].data(), 0, &got.freqs, &got.powers);
                }
                mismatches[t] += same(got, expected[t]) ? 0 : 1;
            }
        });
    }
    for (int t = 0; t < kOverlappingThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<ComplexFloat> spectrum(kFrame);
            std::vector<std::uint32_t> power(kBins);
            for (int round = 0; round < kRounds; ++round) {
                PeakBins peak{};
                ApplyFFT(kRate, otherFrame.data(), 0, spectrum.data(), &peak, power.data());
                const bool ok = same_bits(spectrum.data(), otherSpectrum.data(), kFrame) &&
                                power == otherPower &&
                                peak.fundamentalBin == otherPeak.fundamentalBin &&
                                peak.secondBin == otherPeak.secondBin;
                mismatches[kSerialisedThreads + t] += ok ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kSerialisedThreads + kOverlappingThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t
                                    << (t < kSerialisedThreads ? " (ApplyFFT256)" : " (ApplyFFT)");
    }
}

}  // namespace
}  // namespace toneprobe::test
