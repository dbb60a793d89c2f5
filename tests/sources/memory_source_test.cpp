// Samples held by the caller, read back in blocks of any size.
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_files.hpp"
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

// Checks a source over samples the caller holds: reading to the end gives the same samples back,
// and a wrong shape is refused as the source is made. 1001 is no multiple of the 100-frame blocks,
// so the last block cannot be full.
TEST(MemorySource, GivesTheBufferInBlocks) {
    const std::vector<std::int16_t> samples = test_signal(2 * 1001);
    const auto source = memory_source(samples, 44100, 2, "buffer");
    EXPECT_EQ(source->info().name, "buffer");
    EXPECT_EQ(source->info().declared_frames, 1001u);
    const ReadAll all = read_all(*source, 100);
    EXPECT_EQ(all.samples, samples);
    // There is room for one stereo frame, so 0 here means the end, which read_all has already met
    // once.
    std::vector<std::int16_t> block(2);
    EXPECT_EQ(source->read(block), 0u);
}

TEST(MemorySource, RefusesWhatIsNotWholeFrames) {
    const std::vector<std::int16_t> samples(7);
    try {
        memory_source(samples, 48000, 2, "buffer");
        ADD_FAILURE() << "7 samples taken as stereo";
    } catch (const SourceError& error) {
        EXPECT_STREQ(error.what(), "buffer: 7 samples are not a whole number of 2-channel frames");
    }
    EXPECT_THROW(memory_source(samples, 0, 1, "buffer"), SourceError);
}

TEST(MemorySource, ABlockSmallerThanAFrameIsAnError) {
    // Returning 0 would say the stream had ended.
    const std::vector<std::int16_t> samples(6);
    const auto source = memory_source(samples, 48000, 3, "buffer");
    // Two samples cannot hold one 3-channel frame.
    std::vector<std::int16_t> block(2);
    EXPECT_THROW(source->read(block), std::invalid_argument);
}

}  // namespace
}  // namespace toneprobe::sources::test
