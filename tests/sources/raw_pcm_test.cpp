// Raw 16-bit little-endian PCM: any length from a file, a trailing partial
// frame noted, an endless device streamed, the format checked.
#include <gtest/gtest.h>

#include "test_files.hpp"
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

// Reads headerless samples whose rate and channel count come from the caller's options, since the
// bytes themselves say nothing about them. Most tests write bytes to a temporary file and compare
// the Outcome of reading it to the end. The device test drives read() itself, because its input
// has no end for read_all to find.
OpenOptions raw(std::uint32_t rate, unsigned channels) {
    return {.convert = false, .allow_truncated = false, .raw = RawFormat{.sample_rate = rate, .channels = channels}};
}

TEST(RawPcm, ReadsInterleavedSamplesAndNotesAPartialFrame) {
    TempDir dir;
    // 2001 frames are one more than two of read_all's default 1000-frame blocks, so at least three
    // reads are needed.
    const std::vector<std::int16_t> signal = test_signal(3 * 2001);
    const Outcome outcome =
        open_and_read(dir.write("rec.pcm", pcm16_bytes(signal) + Bytes{9, 9, 9}), "rec.pcm", raw(16000, 3));
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_EQ(outcome.info.format, "raw PCM");
    EXPECT_EQ(outcome.info.encoding, "16-bit PCM");
    EXPECT_EQ(outcome.info.sample_rate, 16000u);
    EXPECT_EQ(outcome.info.channels, 3u);
    // Raw input declares no length, even when it is a file whose size could be asked for.
    EXPECT_FALSE(outcome.info.declared_frames.has_value());
    EXPECT_EQ(outcome.read.samples, signal);
    EXPECT_EQ(outcome.read.notes, std::vector<std::string>{
                                      "rec.pcm: the last 3 bytes of the samples, less than a sample frame of 6 "
                                      "bytes, are ignored"});
}

TEST(RawPcm, HeaderBytesAreSamplesToo) {
    // A WAV read as raw: its header is taken as samples, nothing is judged.
    TempDir dir;
    const Bytes wav = mono_wav(test_signal(10));
    const Outcome outcome = open_and_read(dir.write("rec.wav", wav), "rec.wav", raw(48000, 1));
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    // Two bytes make one mono sample, and the header's bytes count like the others.
    EXPECT_EQ(outcome.read.samples.size(), wav.size() / 2);
}

TEST(RawPcm, AnEmptyInputJustEnds) {
    TempDir dir;
    const Outcome outcome = open_and_read(dir.write("empty.pcm", {}), "empty.pcm", raw(48000, 1));
    // The very first read() returns 0, which is a normal end and neither an error nor a note.
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_TRUE(outcome.read.samples.empty());
    EXPECT_TRUE(outcome.read.notes.empty());
}

TEST(RawPcm, AnEndlessDeviceStreams) {
    const auto source = open_source("/dev/zero", "/dev/zero", raw(48000, 2));
    // The block starts filled with 1, so the zeros counted below must have been written by read().
    std::vector<std::int16_t> block(2 * 65536, 1);
    std::uint64_t frames = 0;
    // The count ends the loop: 28,800,000 frames at no more than 65536 a read take at least 440
    // reads.
    while (frames < 48000 * 600) {  // ten minutes of stereo, 115 MB
        const std::size_t got = source->read(block);
        ASSERT_GT(got, 0u);
        ASSERT_EQ(std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got), 0), 2 * got);
        frames += got;
    }
}

TEST(RawPcm, FormatOutOfRangeIsRefused) {
    TempDir dir;
    const std::string path = dir.write("rec.pcm", Bytes(100, 0));
    // The too-large values lie one past their limits: 2147483648 against 2147483647 Hz, and 1025
    // against 1024 channels.
    const std::vector<std::pair<OpenOptions, std::string>> cases = {
        {raw(0, 1), "rec.pcm: raw PCM is given a sample rate of 0 Hz; it must be 1 to 2147483647 Hz"},
        {raw(0x80000000u, 1),
         "rec.pcm: raw PCM is given a sample rate of 2147483648 Hz; it must be 1 to 2147483647 Hz"},
        {raw(48000, 0), "rec.pcm: raw PCM is given 0 channels; 1 to 1024 are supported"},
        {raw(48000, 1025), "rec.pcm: raw PCM is given 1025 channels; 1 to 1024 are supported"},
    };
    for (const auto& [options, message] : cases) {
        // An outcome without an error is an empty optional, which equals no message, so accepted
        // options fail here too.
        EXPECT_EQ(open_and_read(path, "rec.pcm", options).error, message);
    }
}

}  // namespace
}  // namespace toneprobe::sources::test
