// ApplyFFT keeps its state in the caller's buffers, so calls on many
// threads at once give exactly the single-threaded results.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

namespace toneprobe::test {
namespace {

// Analyses eight frames one after another to get reference results, then repeats each analysis 25
// times on a thread of its own and counts the rounds that differ. Threads share the frames and
// references read-only, and each one writes to its own Result.
struct Result {
    std::vector<ComplexFloat> spectrum = std::vector<ComplexFloat>(kFrame);
    std::vector<std::uint32_t> power = std::vector<std::uint32_t>(kBins);
    PeakBins peak{};
};

TEST(Threads, ConcurrentApplyFFTMatchesSequential) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::vector<std::int16_t>> frames;
    std::vector<Result> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Seed or frequency depends on t, so inputs differ: t = 1 gives a 400 Hz sine, t = 2 noise
        // from seed 102.
        frames.push_back(t % 2 == 0 ? noise_frame(100u + t, -30000, 30000)
                                    : sine_frame(200.0 * (t + 1), 9000.0, 48000.0));
        Result& e = expected[t];
        ApplyFFT(48000, frames[t].data(), 0, e.spectrum.data(), &e.peak, e.power.data());
    }

    // One int per thread: workers write separate elements, so no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it.
        threads.emplace_back([&, t] {
            Result r;
            for (int round = 0; round < kRounds; ++round) {
                ApplyFFT(48000, frames[t].data(), 0, r.spectrum.data(), &r.peak, r.power.data());
                const bool same = same_bits(r.spectrum.data(), expected[t].spectrum.data(), kFrame) &&
                                  r.power == expected[t].power &&
                                  r.peak.fundamentalBin == expected[t].peak.fundamentalBin;
                mismatches[t] += same ? 0 : 1;
            }
        });
    }
    // Joining first makes the counts safe to read and keeps the captured locals alive.
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

}  // namespace
}  // namespace toneprobe::test
