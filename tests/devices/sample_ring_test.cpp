// The ring between the audio callback and the analysis: whole frames only,
// in order, and every frame that did not fit counted, never blocked on.
#include <atomic>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sample_ring.hpp"

namespace toneprobe::devices {
namespace {

std::vector<std::int16_t> ramp(std::size_t count, std::int16_t first = 0) {
    std::vector<std::int16_t> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(SampleRing, KeepsWholeFramesAndCountsTheFramesThatDidNotFit) {
    SampleRing ring(4, 2);  // four stereo frames
    ring.push(ramp(6));     // three frames
    ring.push(ramp(6, 6));  // room for one more frame: two are lost
    EXPECT_EQ(ring.lost_frames(), 2u);
    std::vector<std::int16_t> out(10, -1);
    ASSERT_EQ(ring.pop(out), 4u);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 8), ramp(8));
    EXPECT_EQ(ring.pop(out), 0u);
    // A buffer holding less than a frame takes none, and loses nothing.
    ring.push(ramp(2, 100));
    std::vector<std::int16_t> one(1);
    EXPECT_EQ(ring.pop(one), 0u);
    std::vector<std::int16_t> two(3);
    ASSERT_EQ(ring.pop(two), 1u);
    EXPECT_EQ(two[0], 100);
    EXPECT_EQ(two[1], 101);
    EXPECT_EQ(ring.lost_frames(), 2u);
}

// Named for the ThreadSanitizer build, which runs the Threads* tests.
TEST(ThreadsSampleRing, FramesStayWholeAndInOrderAcrossThreadsAndEveryOneIsAccounted) {
    constexpr std::size_t kFrames = 100000;
    constexpr unsigned kChannels = 3;
    SampleRing ring(64, kChannels);
    std::atomic<bool> done{false};
    // Each frame carries its number, split over two channels, and a check
    // value in the third, so that wholeness and order hold however many
    // frames a starved consumer lets the ring drop.
    const auto check = [](std::int16_t low, std::int16_t high) {
        return static_cast<std::int16_t>((low ^ high) + 12345);
    };
    std::thread producer([&] {
        std::vector<std::int16_t> block(kChannels * 10);
        for (std::size_t frame = 0; frame < kFrames; frame += 10) {
            for (std::size_t f = 0; f < 10; ++f) {
                const auto low = static_cast<std::int16_t>((frame + f) & 0x7FFF);
                const auto high = static_cast<std::int16_t>((frame + f) >> 15);
                block[f * kChannels] = low;
                block[f * kChannels + 1] = high;
                block[f * kChannels + 2] = check(low, high);
            }
            ring.push(block);  // never waits: what does not fit is counted
        }
        done.store(true);
    });
    std::uint64_t received = 0;
    long last = -1;
    bool whole = true;
    bool ordered = true;
    std::vector<std::int16_t> out(kChannels * 7);
    for (;;) {
        const bool finished = done.load();
        const std::size_t frames = ring.pop(out);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::int16_t low = out[f * kChannels];
            const std::int16_t high = out[f * kChannels + 1];
            whole = whole && out[f * kChannels + 2] == check(low, high);
            const long number = (static_cast<long>(high) << 15) | low;
            ordered = ordered && number > last;  // in the order pushed, gaps allowed
            last = number;
        }
        received += frames;
        if (finished && frames == 0) {
            break;
        }
    }
    producer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + ring.lost_frames(), kFrames);
}

TEST(SampleRing, RefusesAnEmptyShape) {
    EXPECT_THROW(SampleRing(0, 1), std::invalid_argument);
    EXPECT_THROW(SampleRing(1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace toneprobe::devices
