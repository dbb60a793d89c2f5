// WAV through pipes and standard input: blocks come as the bytes arrive,
// while the writer keeps the pipe open; a placeholder size reads to the
// end; a header fault is found from the header's bytes alone; a data chunk
// cut short is an error unless allowed; bytes after the data are never
// read.
#include <thread>

#include <gtest/gtest.h>

#include "test_files.hpp"
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

constexpr OpenOptions kPlain{};

// A WAV header up to the first sample, with the sizes given.
Bytes header_of(const Format& format, std::uint32_t dataSize, std::uint32_t riffSize) {
    return wav_file({fmt_chunk(format), {"data", {}, dataSize}}, Endian::little, riffSize);
}

TEST(WavOnPipe, BlocksComeBeforeTheWriterCloses) {
    const std::vector<std::int16_t> signal = test_signal(2 * 3000);
    const Bytes samples = pcm16_bytes(signal);
    const Bytes file = wav_file({fmt_chunk({.channels = 2}), {"data", samples, std::nullopt}});
    // The first piece ends inside a sample frame: what arrives whole is read,
    // the rest waits.
    const std::size_t firstPiece = 44 + 4 * 1000 + 3;
    Pipe pipe;
    PipeWriter writer(pipe, Bytes(file.begin(), file.begin() + firstPiece),
                      Bytes(file.begin() + firstPiece, file.end()), true);
    const auto source = open_source(pipe.read_path(), "pipe", kPlain);
    pipe.close_read();
    EXPECT_EQ(source->info().declared_frames, 3000u);

    std::vector<std::int16_t> block(2 * 4096);
    std::vector<std::int16_t> got;
    while (got.size() < 2 * 1000) {
        const std::size_t frames = source->read(block);
        ASSERT_GT(frames, 0u);
        got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * frames));
    }
    EXPECT_FALSE(writer.closed()) << "read() waited for the end of the stream";
    EXPECT_EQ(got.size(), 2u * 1000);
    writer.release();
    const ReadAll rest = read_all(*source);
    got.insert(got.end(), rest.samples.begin(), rest.samples.end());
    EXPECT_EQ(got, signal);
    EXPECT_TRUE(rest.notes.empty());
}

TEST(WavOnPipe, HeaderFaultIsFoundBeforeTheStreamEnds) {
    Pipe pipe;
    PipeWriter writer(pipe, header_of({.channels = 0}, 0xFFFFFFFFu, 0xFFFFFFFFu) + Bytes(1000, 0), {}, true);
    try {
        open_source(pipe.read_path(), "pipe", kPlain);
        ADD_FAILURE() << "a header with no channels was accepted";
    } catch (const SourceError& error) {
        EXPECT_STREQ(error.what(), "pipe: the 'fmt ' chunk declares 0 channels; 1 to 1024 are supported");
    }
    EXPECT_FALSE(writer.closed());
}

// Standard input, as a writer into a pipe leaves it: placeholder sizes,
// bytes in pieces of every size, the last sample frame cut.
TEST(WavOnPipe, PlaceholderSizeOnStandardInputReadsToTheEnd) {
    const std::vector<std::int16_t> signal = test_signal(2 * 5000);
    const Bytes file = header_of({.channels = 2}, 0xFFFFFFFFu, 0xFFFFFFFFu) + pcm16_bytes(signal) + Bytes{1, 2, 3};
    Pipe pipe;
    std::thread writer([&] {
        std::size_t at = 0;
        for (std::size_t piece = 1; at < file.size(); piece = piece % 97 + 1) {
            const std::size_t size = std::min(piece, file.size() - at);
            pipe.write(std::span(file).subspan(at, size));
            at += size;
        }
        pipe.close_write();
    });
    Outcome outcome;
    {
        const StdinFrom stdinFromPipe(pipe.read_fd());
        pipe.close_read();
        outcome = open_and_read("-", "standard input", kPlain);
    }  // standard input restored: a writer the source left behind sees EPIPE
    writer.join();
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_FALSE(outcome.info.declared_frames.has_value());
    EXPECT_EQ(outcome.read.samples, signal);
    EXPECT_EQ(outcome.read.notes, std::vector<std::string>{"standard input: the last 3 bytes of the samples, less "
                                                           "than a sample frame of 4 bytes, are ignored"});
}

// arecord writing into a pipe leaves a data size of 0x80000000 (and a RIFF
// size 36 bytes more): the samples run to the end, whenever it is stopped.
TEST(WavOnPipe, ArecordPlaceholderReadsToTheEnd) {
    const std::vector<std::int16_t> signal = test_signal(3000);
    Pipe pipe;
    const PipeWriter writer(pipe, header_of({}, 0x80000000u, 0x80000024u) + pcm16_bytes(signal), {}, false);
    const Outcome outcome = open_and_read(pipe, "pipe", kPlain);
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_FALSE(outcome.info.declared_frames.has_value());
    EXPECT_EQ(outcome.read.samples, signal);
    EXPECT_TRUE(outcome.read.notes.empty());
}

// Chunks the RIFF size holds after the samples are walked once the samples
// are read: a second 'data' chunk is noted, its bytes never taken as samples.
TEST(WavOnPipe, SecondDataChunkIsNotedAtTheEnd) {
    const std::vector<std::int16_t> signal = test_signal(301);
    Pipe pipe;
    const Bytes odd = pcm16_bytes(signal);
    const Bytes file = wav_file({fmt_chunk({.bits = 8}), {"data", Bytes(odd.begin(), odd.end() - 1), std::nullopt},
                                 {"data", Bytes(1000, 0x55), std::nullopt}});
    const PipeWriter writer(pipe, file, {}, false);
    const Outcome outcome =
        open_and_read(pipe, "pipe", {.convert = true, .allow_truncated = false, .raw = std::nullopt});
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_EQ(outcome.read.samples.size(), odd.size() - 1);
    EXPECT_EQ(outcome.read.notes,
              std::vector<std::string>{"pipe: a second 'data' chunk at byte 646 is ignored: only the first is read"});
}

TEST(WavOnPipe, DataCutShortIsAnErrorUnlessAllowed) {
    const std::vector<std::int16_t> signal = test_signal(300);
    const Bytes file = header_of({}, 1000, 1036) + pcm16_bytes(signal);
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allow_truncated" : "plain");
        Pipe pipe;
        const PipeWriter writer(pipe, file, {}, false);
        const Outcome outcome =
            open_and_read(pipe, "pipe", {.convert = false, .allow_truncated = allowed, .raw = std::nullopt});
        if (allowed) {
            ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
            EXPECT_EQ(outcome.read.samples, signal);
            EXPECT_EQ(outcome.read.notes, std::vector<std::string>{"pipe: the 'data' chunk is cut short: it "
                                                                   "declares 1000 bytes, only 600 follow"});
        } else {
            EXPECT_EQ(outcome.error,
                      "pipe: header sizes exceed the file: the 'data' chunk declares 1000 bytes, only 600 follow");
        }
    }
}

// A declared size ends the stream there: what follows is not read (a
// reader that went on would take the 4 MiB after the data as samples).
TEST(WavOnPipe, BytesAfterTheDataAreNotRead) {
    const std::vector<std::int16_t> signal = test_signal(500);
    Pipe pipe;
    const PipeWriter writer(pipe, mono_wav(signal), Bytes(std::size_t{1} << 22, 0x55), false);
    const Outcome outcome = open_and_read(pipe, "pipe", kPlain);
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_EQ(outcome.read.samples, signal);
    EXPECT_TRUE(outcome.read.notes.empty());
}

TEST(WavOnPipe, OtherCodecsNeedAFile) {
    Pipe pipe;
    PipeWriter writer(pipe, header_of({.tag = 7, .bits = 8}, 0xFFFFFFFFu, 0xFFFFFFFFu) + Bytes(100, 0xFF), {}, true);
    try {
        open_source(pipe.read_path(), "pipe", {.convert = true, .allow_truncated = false, .raw = std::nullopt});
        ADD_FAILURE() << "mu-law on a pipe was accepted";
    } catch (const SourceError& error) {
        EXPECT_STREQ(error.what(), "pipe: samples in mu-law (WAV format tag 0x0007) are read from a file only, not "
                                   "from a pipe");
    }
}

}  // namespace
}  // namespace toneprobe::sources::test
