// Formats libsndfile decodes: FLAC from a file, from a pipe (streaming, as
// it arrives) and cut short; 24-bit FLAC converted; formats other than FLAC
// refused on a pipe without reading it to its end; a WAV codec that only
// libsndfile decodes.
#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "libsndfile_files.hpp"
#include "test_files.hpp"
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

// Compares what open_source gives for files written by libsndfile, or kept in the test data
// directory, with the signal written or with a second reading of the same file. The same bytes are
// also sent through a Pipe, where a PipeWriter that holds the stream open shows whether the reader
// waited for its end. Conversion to 16 bits and tolerance of cut files are each switched on by
// their own options, so several tests first expect the plain options to fail and then the special
// ones to succeed.
constexpr OpenOptions kPlain{};
constexpr OpenOptions kConvert{.convert = true, .allow_truncated = false, .raw = std::nullopt};
constexpr OpenOptions kTruncatedAllowed{.convert = false, .allow_truncated = true, .raw = std::nullopt};

const std::string kFlacName = "FLAC (Free Lossless Audio Codec)";
// This ends the messages for formats refused on a pipe; the AIFF, Ogg and AU cases below all
// expect it.
const std::string kPipeHint =
    "; from a pipe only WAV (PCM or float), FLAC and raw PCM can be read, other formats from a file";

Bytes read_file(const std::string& path) {
    // The stream buffer iterator copies bytes as they are, with no whitespace skipped. A file that
    // cannot be opened gives an empty result, not an exception.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fixture object of its own, and so its own directory and a freshly written FLAC.
class FlacFile : public testing::Test {
protected:
    void SetUp() override {
        write_with_libsndfile(flac_, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, signal_);
    }

    // This must stay declared before flac_, whose initializer calls dir_.path(); members are
    // initialized in the order of declaration.
    TempDir dir_;
    const std::vector<std::int16_t> signal_ = test_signal(2 * 48000);
    const std::string flac_ = dir_.path("signal.flac");
};

TEST_F(FlacFile, ReadsFromAFileAsWritten) {
    const Outcome outcome = open_and_read(flac_, "signal.flac", kPlain);
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_EQ(outcome.info.format, kFlacName);
    EXPECT_EQ(outcome.info.encoding, "16-bit PCM");
    EXPECT_EQ(outcome.info.sample_rate, 48000u);
    EXPECT_EQ(outcome.info.channels, 2u);
    EXPECT_EQ(outcome.info.declared_frames, 48000u);
    EXPECT_EQ(outcome.read.samples, signal_);
    EXPECT_TRUE(outcome.read.notes.empty());
}

TEST_F(FlacFile, StreamsFromAPipeBeforeTheWriterCloses) {
    const Bytes bytes = read_file(flac_);
    // The second half of the bytes is held back until release(), so the first read() has to manage
    // with the first half.
    const auto half = static_cast<std::ptrdiff_t>(bytes.size() / 2);
    Pipe pipe;
    PipeWriter writer(pipe, Bytes(bytes.begin(), bytes.begin() + half), Bytes(bytes.begin() + half, bytes.end()),
                      true);
    const auto source = open_source(pipe.read_path(), "pipe", kPlain);
    // The source has its own descriptor by now. Closing this one leaves the source as the only
    // reader, so the writer notices when it goes.
    pipe.close_read();
    EXPECT_EQ(source->info().format, kFlacName);
    std::vector<std::int16_t> block(2 * 4096);
    const std::size_t first = source->read(block);
    EXPECT_GT(first, 0u);
    // closed() turns true only after the second half was written. A reader that wanted the whole
    // stream would be held until the writer's patience ran out, and would then find it true.
    EXPECT_FALSE(writer.closed()) << "read() waited for the end of the stream";
    writer.release();
    // read() may fill less than the block, so only the first 2 * first samples count; what lies
    // after them is not from the stream.
    std::vector<std::int16_t> got(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * first));
    const ReadAll rest = read_all(*source);
    got.insert(got.end(), rest.samples.begin(), rest.samples.end());
    EXPECT_EQ(got, signal_);
    EXPECT_TRUE(rest.notes.empty());
}

Outcome read_from_pipe(const Bytes& bytes, const OpenOptions& options) {
    Pipe pipe;
    // Declared after the pipe, the writer is destroyed first, and its thread is joined while the
    // pipe still exists.
    const PipeWriter writer(pipe, bytes, {}, false);
    return open_and_read(pipe, "pipe", options);
}

// A FLAC cut short: from a file libFLAC may lose its sync at the cut (a
// decoding error) or stop quietly there (the declared count tells), from a
// pipe it stops quietly; allow_truncated makes each a note.
struct CutFlac {
    const char* cut;
    std::string file;   // what is cut, in TONEPROBE_TEST_DATA_DIR or written by FlacFile
    // A fraction: 0.75 keeps the first three quarters of the file.
    double kept;        // of its bytes
    // The three messages are stored without the input's name; the test puts "cut.flac: " or "pipe:
    // " in front.
    std::string fileError;
    std::string pipeError;
    std::string note;
};

TEST_F(FlacFile, CutShortIsAnErrorUnlessAllowed) {
    // In the second case 28672 is 7 times 4096, so the samples kept end on a block boundary and
    // not at the exact place of the cut.
    const std::vector<CutFlac> cases = {
        {"inside a frame where libFLAC loses its sync", std::string(TONEPROBE_TEST_DATA_DIR) + "/tone_1k_3k.flac",
         0.75, "decoding failed after 0 samples per channel: flac decoder lost sync",
         "header sizes exceed the file: it declares 4800 samples per channel, only 0 could be read",
         "cut short: it declares 4800 samples per channel, only 0 could be read (flac decoder lost sync)"},
        {"after whole blocks, where a file loses its sync and a pipe stops quietly", flac_, 0.6,
         "decoding failed after 28672 samples per channel: flac decoder lost sync",
         "header sizes exceed the file: it declares 48000 samples per channel, only 28672 could be read",
         "cut short: it declares 48000 samples per channel, only 28672 could be read (flac decoder lost sync)"},
    };
    for (const CutFlac& c : cases) {
        SCOPED_TRACE(c.cut);
        Bytes bytes = read_file(c.file);
        // The cast drops the fraction of a byte, and resize() cuts the tail off.
        bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.kept));
        const std::string cut = dir_.write("cut.flac", bytes);
        EXPECT_EQ(open_and_read(cut, "cut.flac", kPlain).error, "cut.flac: " + c.fileError);
        EXPECT_EQ(read_from_pipe(bytes, kPlain).error, "pipe: " + c.pipeError);

        const Outcome allowed = open_and_read(cut, "cut.flac", kTruncatedAllowed);
        ASSERT_FALSE(allowed.error.has_value()) << *allowed.error;
        EXPECT_EQ(allowed.read.notes, std::vector<std::string>{"cut.flac: " + c.note});
        const Outcome whole = open_and_read(c.file, "whole.flac", kPlain);
        ASSERT_FALSE(whole.error.has_value()) << *whole.error;
        // What was kept must be the beginning of the whole file's samples, with nothing made up at
        // the cut. std::equal takes the length from the first range, so the whole reading must be
        // at least as long.
        EXPECT_TRUE(std::equal(allowed.read.samples.begin(), allowed.read.samples.end(), whole.read.samples.begin()));
    }
}

TEST(SndfileFormats, TheToolsFlacReadsAlikeFromAFileAndAPipe) {
    const std::string path = std::string(TONEPROBE_TEST_DATA_DIR) + "/tone_1k_3k.flac";
    const Outcome fromFile = open_and_read(path, "tone_1k_3k.flac", kPlain);
    ASSERT_FALSE(fromFile.error.has_value()) << *fromFile.error;
    EXPECT_EQ(fromFile.info.channels, 2u);
    // 4800 frames of two channels, the same count the cut case above expects to be declared.
    EXPECT_EQ(fromFile.read.samples.size(), 2u * 4800);
    const Outcome fromPipe = read_from_pipe(read_file(path), kPlain);
    ASSERT_FALSE(fromPipe.error.has_value()) << *fromPipe.error;
    EXPECT_EQ(fromPipe.read.samples, fromFile.read.samples);
}

TEST(SndfileFormats, TwentyFourBitFlacNeedsConvertAndIsScaled) {
    TempDir dir;
    // libsndfile keeps the top 24 bits of each int.
    const std::vector<int> values = {0x7FFFFF00, std::numeric_limits<int>::min(), 128 << 8, -(128 << 8),
                                     127 << 8,   0x12345600};
    const std::string path = dir.path("pcm24.flac");
    write_with_libsndfile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000, values);
    EXPECT_EQ(open_and_read(path, "pcm24.flac", kPlain).error,
              "pcm24.flac: encoding is 24-bit PCM; the analysis takes 16-bit PCM (--convert converts it)");
    const Outcome converted = open_and_read(path, "pcm24.flac", kConvert);
    ASSERT_FALSE(converted.error.has_value()) << *converted.error;
    EXPECT_TRUE(converted.info.converted);
    // 0x7FFFFF / 256 is just under 32768, rounds up to it and is clipped to 32767, the one clip
    // counted. The halves 128 and -128 round away from zero to 1 and -1, 127 falls to 0, and
    // 0x123456 gives 0x1234 as its rest, 0x56, is below half.
    EXPECT_EQ(converted.read.samples, (std::vector<std::int16_t>{32767, -32768, 1, -1, 0, 0x1234}));
    EXPECT_EQ(converted.read.clipped, 1u);
}

// libsndfile's AIFF and Ogg readers need to seek on a pipe and fail; its AU
// reader opens one but takes the unknown length for 0 samples.  Each is
// refused at once, without reading the pipe to its end, and read from a
// file.
TEST(SndfileFormats, OnlyFlacIsReadFromAPipe) {
    TempDir dir;
    const std::vector<std::int16_t> signal = test_signal(48000);
    for (const int format : {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                             SF_FORMAT_AU | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
        const std::string path = dir.path("not-flac");
        write_with_libsndfile(path, format, 1, 48000, signal);
        const Outcome fromFile = open_and_read(path, "not-flac", kConvert);
        ASSERT_FALSE(fromFile.error.has_value()) << *fromFile.error;
        // Only the count is compared, since Vorbis is lossy and does not give the samples back
        // exactly.
        EXPECT_EQ(fromFile.read.samples.size(), signal.size());

        Pipe pipe;
        // Nothing calls release() before the check below, so the writer keeps its end open even
        // after all bytes are written.
        const PipeWriter writer(pipe, read_file(path), {}, true);
        const Outcome fromPipe = open_and_read(pipe, "pipe", kConvert);
        ASSERT_TRUE(fromPipe.error.has_value());
        // The mask drops the encoding bits and leaves the container type.
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU) {
            EXPECT_EQ(*fromPipe.error, "pipe: AU (Sun/NeXT) is read from a file only, not from a pipe" + kPipeHint);
        } else {
            // The text between this start and the hint comes from the failed opening and is left
            // unchecked.
            EXPECT_TRUE(fromPipe.error->starts_with("pipe: not a readable audio file: ")) << *fromPipe.error;
            EXPECT_TRUE(fromPipe.error->ends_with(kPipeHint)) << *fromPipe.error;
        }
        EXPECT_FALSE(writer.closed()) << "the pipe was read to its end";
    }
}

// mu-law is not streamed by the WAV parser: a file goes to libsndfile.
TEST(SndfileFormats, WavCodecsOtherThanPcmAndFloatGoToLibsndfileFromAFile) {
    TempDir dir;
    const std::string path = dir.path("ulaw.wav");
    write_with_libsndfile(path, SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, test_signal(8000));
    EXPECT_EQ(open_and_read(path, "ulaw.wav", kPlain).error,
              "ulaw.wav: encoding is U-Law; the analysis takes 16-bit PCM (--convert converts it)");
    const Outcome converted = open_and_read(path, "ulaw.wav", kConvert);
    ASSERT_FALSE(converted.error.has_value()) << *converted.error;
    EXPECT_EQ(converted.info.format, "WAV (Microsoft)");
    std::uint64_t clipped = 0;
    std::vector<std::size_t> invalid;
    // The expected samples are worked out from the same file by the helper, because mu-law is
    // lossy and the original signal would not match.
    EXPECT_EQ(converted.read.samples, scaled_by_libsndfile(path, clipped, invalid));
    EXPECT_EQ(converted.read.clipped, clipped);
}

// Floats that are no number, decoded by libsndfile in its own blocks of
// 4096 frames: each is marked in the block read() hands out, whatever its
// size, at its place there.
TEST(SndfileFormats, FloatsWithNoValueAreMarkedWhereTheyAre) {
    TempDir dir;
    constexpr std::size_t kChannels = 3;
    std::vector<float> values(kChannels * 10000, 0.25f);
    // With 3 channels, 12287 is the last sample of the first 4096 frames and 12288 the first of
    // the next, so marks on both sides of a decoder block's edge are covered, as are the very
    // first and last samples.
    const std::vector<std::size_t> invalid = {0, kChannels * 4096 - 1, kChannels * 4096, 20000, values.size() - 1};
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        // Even places in the list get NaN, odd ones minus infinity.
        values[invalid[i]] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                        : -std::numeric_limits<float>::infinity();
    }
    const std::string path = dir.path("float.aiff");
    write_with_libsndfile(path, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, kChannels, 48000, values);
    std::uint64_t clipped = 0;
    std::vector<std::size_t> expectedInvalid;
    const std::vector<std::int16_t> expected = scaled_by_libsndfile(path, clipped, expectedInvalid);
    // The helper's own list must match first, or its samples would be no fit reference.
    ASSERT_EQ(expectedInvalid, invalid);
    // The sizes are a single frame, one that does not divide 4096, the decoder's own, and one that
    // reaches across its edge.
    for (const std::size_t blockFrames : {1, 1000, 4096, 5000}) {
        SCOPED_TRACE(blockFrames);
        const auto source = open_source(path, "float.aiff", kConvert);
        const ReadAll read = read_all(*source, blockFrames);
        EXPECT_EQ(read.samples, expected);
        EXPECT_EQ(read.invalid, invalid);
        // Minus infinity counts as having no value, not as a clipped sample.
        EXPECT_EQ(read.clipped, 0u);
    }
}

}  // namespace
}  // namespace toneprobe::sources::test
