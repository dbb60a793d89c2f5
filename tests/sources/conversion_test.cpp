// Each encoding a WAV can hold, decoded and scaled to 16 bits: known values
// to known samples, clipping counted, floats with no value (NaN, infinity)
// marked where they are; little- and big-endian, plain and
// WAVE_FORMAT_EXTENSIBLE; and the samples libsndfile's own decoding gives
// when scaled by the same rule, on files libsndfile writes.
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "libsndfile_files.hpp"
#include "test_files.hpp"
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

constexpr OpenOptions kConvert{.convert = true, .allow_truncated = false, .raw = std::nullopt};

// The low `width` bytes of the value, lowest first; higher bytes are dropped. A negative number
// sign-extended to 64 bits therefore comes out right at any width up to 8: -129 in 3 bytes is 7F
// FF FF.
Bytes little(std::uint64_t value, unsigned width) {
    Bytes out;
    for (unsigned i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    return out;
}

// Encodes values as little-endian samples of `width` bytes. Floating-point values pass their bit
// pattern on, so their width must be 4 for float and 8 for double. Integers may be narrower than
// their type, as with 24-bit samples held in int32_t.
template <typename T>
Bytes samples_of(const std::vector<T>& values, unsigned width) {
    Bytes out;
    for (const T value : values) {
        // The branch has to be chosen at compile time: bit_cast doesn't compile when the two types
        // differ in size.
        if constexpr (std::is_same_v<T, float>) {
            out = out + little(std::bit_cast<std::uint32_t>(value), width);
        } else if constexpr (std::is_same_v<T, double>) {
            out = out + little(std::bit_cast<std::uint64_t>(value), width);
        } else {
            out = out + little(static_cast<std::uint64_t>(value), width);
        }
    }
    return out;
}

// One encoding with its input and everything the reader should report for it, whichever container
// the samples are put in.
struct Encoded {
    // Serves as the trace label and is also compared with the encoding name the reader reports, so
    // its wording matters.
    const char* encoding;
    // The format code in the WAV header: 1 is integer PCM, 3 is IEEE floating point.
    std::uint16_t tag;
    std::uint16_t bits;
    Bytes samples;  // little-endian
    std::vector<std::int16_t> expected;
    // Samples that lie outside the 16-bit range after rounding. A float of 1.0 scales to 32768 and
    // counts; -1.0 is exactly -32768 and doesn't; nor does -32768.4, which rounds to -32768 first.
    std::uint64_t clipped;
    // Positions in `samples`, in rising order. These values aren't counted in `clipped`, not even
    // the infinities.
    std::vector<std::size_t> invalid;  // NaN and infinities: read as 0 and marked
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// Each row probes its own rounding edges. 8-bit samples are offset by 128 and multiplied by 256,
// so 255 gives 127 x 256 = 32512 and nothing can clip. In 32 bits the divisor is 65536: 0x8000 is
// exactly one half and becomes 1, while 0x7FFF falls just short and becomes 0. Floats are
// multiplied by 32768, so 1.5 / 32768 becomes 2 and -2.5 / 32768 becomes -3.
const std::vector<Encoded> kEncodings = {
    {"8-bit unsigned PCM", 1, 8, {0, 1, 127, 128, 129, 255}, {-32768, -32512, -256, 0, 256, 32512}, 0, {}},
    {"16-bit PCM", 1, 16, samples_of<std::int16_t>({0, 32767, -32768, -1, 0x1234}, 2),
     {0, 32767, -32768, -1, 0x1234}, 0, {}},
    // 1/256 of the value, rounded half away from zero; 0x7FFFFF rounds to
    // 32768, one past the top.
    {"24-bit PCM", 1, 24,
     samples_of<std::int32_t>({0x7FFFFF, -0x800000, 128, -128, 127, 256, -129, 0x123456}, 3),
     {32767, -32768, 1, -1, 0, 1, -1, 0x1234}, 1, {}},
    {"32-bit PCM", 1, 32,
     samples_of<std::int32_t>({0x7FFFFFFF, std::numeric_limits<std::int32_t>::min(), 0x8000, -0x8000, 0x7FFF,
                               0x12345678},
                              4),
     {32767, -32768, 1, -1, 0, 0x1234}, 1, {}},
    {"32-bit float", 3, 32,
     samples_of<float>({0.5f, -1.0f, 1.0f, 2.0f, -2.0f, static_cast<float>(kNaN), 1.5f / 32768, -2.5f / 32768,
                        static_cast<float>(-kInfinity)},
                       4),
     {16384, -32768, 32767, 32767, -32768, 0, 2, -3, 0}, 3, {5, 8}},
    {"64-bit float", 3, 64,
     samples_of<double>({kInfinity, 0.25, 32767.0 / 32768, 32767.5 / 32768, -32768.4 / 32768, kNaN, 1e300}, 8),
     {0, 8192, 32767, 32767, -32768, 0, 32767}, 2, {0, 5}},
};

// Reverses the bytes within each sample and keeps the samples in order. The size must be a
// multiple of `width`, or the last reversal would run past the end. At width 1 nothing changes.
Bytes big_endian(const Bytes& samples, unsigned width) {
    Bytes out = samples;
    for (std::size_t at = 0; at < out.size(); at += width) {
        const auto sample = out.begin() + static_cast<std::ptrdiff_t>(at);
        std::reverse(sample, sample + width);
    }
    return out;
}

TEST(Conversion, KnownValuesBecomeKnownSamples) {
    TempDir dir;
    // Six encodings in four containers each make 24 files. The expected samples are the same in
    // all four, since byte order and header form mustn't affect the values.
    for (const Encoded& e : kEncodings) {
        for (const Endian endian : {Endian::little, Endian::big}) {
            for (const bool extensible : {false, true}) {
                SCOPED_TRACE(std::string(e.encoding) + (endian == Endian::big ? ", RIFX" : ", RIFF") +
                             (extensible ? ", extensible" : ""));
                const Format format{.tag = e.tag, .bits = e.bits, .extensible = extensible};
                const unsigned width = e.bits / 8;
                // The samples must be in the byte order the header announces, so `endian` decides
                // both here and in the chunks below.
                const Bytes samples = endian == Endian::big ? big_endian(e.samples, width) : e.samples;
                const Bytes file = wav_file({fmt_chunk(format, endian), {"data", samples, std::nullopt}}, endian);
                const Outcome outcome = open_and_read(dir.write("enc.wav", file), "enc.wav", kConvert);
                ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
                EXPECT_EQ(outcome.info.encoding, e.encoding);
                EXPECT_EQ(outcome.info.format, endian == Endian::big ? "WAV (RIFX)" : "WAV");
                // Widening 8-bit samples counts as a conversion too; only samples already 16 bits
                // wide are reported as unconverted.
                EXPECT_EQ(outcome.info.converted, e.bits != 16);
                EXPECT_EQ(outcome.read.samples, e.expected);
                EXPECT_EQ(outcome.read.clipped, e.clipped);
                EXPECT_EQ(outcome.read.invalid, e.invalid);
            }
        }
    }
}

TEST(Conversion, MatchesLibsndfileDecodingScaledAlike) {
    // A fixed seed keeps the integers the same on every run. The floats may differ between
    // standard libraries, which does no harm, as the expected samples are computed from the file
    // that was written.
    std::mt19937 random(7);
    std::vector<int> ints(3 * 4000);
    std::vector<float> floats(ints.size());
    for (std::size_t i = 0; i < ints.size(); ++i) {
        ints[i] = static_cast<int>(random());
        // The range goes past full scale on both sides, so about a fifth of the floats have to be
        // clipped.
        floats[i] = std::uniform_real_distribution<float>(-1.25f, 1.25f)(random);
    }
    // Planted extremes: the largest integer rounds up to 32768 and clips in the 24-bit and 32-bit
    // files, while the smallest is exactly -32768 and doesn't.
    ints[0] = std::numeric_limits<int>::max();
    ints[1] = std::numeric_limits<int>::min();
    floats[0] = std::numeric_limits<float>::quiet_NaN();
    floats[1] = 1.0f;
    // Index 5000 is the third channel of frame 1666, so a reader that marked frames and not
    // interleaved samples would be caught.
    floats[5000] = std::numeric_limits<float>::infinity();

    TempDir dir;
    for (const int major : {SF_FORMAT_WAV, SF_FORMAT_WAVEX}) {
        for (const int subformat : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,
                                    SF_FORMAT_DOUBLE}) {
            SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << (major | subformat));
            const std::string path = dir.path("libsndfile.wav");
            const bool isFloat = subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE;
            if (isFloat) {
                write_with_libsndfile(path, major | subformat, 3, 48000, floats);
            } else {
                write_with_libsndfile(path, major | subformat, 3, 48000, ints);
            }
            // Fresh for each file, because scaled_by_libsndfile adds to both and resets neither.
            std::uint64_t expectedClipped = 0;
            std::vector<std::size_t> expectedInvalid;
            const std::vector<std::int16_t> expected = scaled_by_libsndfile(path, expectedClipped, expectedInvalid);
            const Outcome outcome = open_and_read(path, "libsndfile.wav", kConvert);
            ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
            EXPECT_EQ(outcome.read.samples, expected);
            EXPECT_EQ(outcome.read.clipped, expectedClipped);
            EXPECT_EQ(outcome.read.invalid, expectedInvalid);
            if (isFloat) {
                // Without this the comparison above would also hold if both sides missed the
                // planted NaN and infinity.
                EXPECT_EQ(expectedInvalid, (std::vector<std::size_t>{0, 5000}));
            }
            // The largest 8-bit sample scales to 32512, so that encoding can't clip.
            if (subformat != SF_FORMAT_PCM_U8) {
                EXPECT_GT(expectedClipped, 0u);  // the extremes are there
            }
        }
    }
}

// Asking for conversion mustn't send 16-bit samples through the scaling: they come back unchanged
// and are reported as unconverted.
TEST(Conversion, SixteenBitSamplesAreTakenAsStoredWithConvertOn) {
    TempDir dir;
    const std::vector<std::int16_t> signal = test_signal(1000);
    const Outcome outcome = open_and_read(dir.write("pcm16.wav", mono_wav(signal)), "pcm16.wav", kConvert);
    ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
    EXPECT_FALSE(outcome.info.converted);
    EXPECT_EQ(outcome.read.samples, signal);
    EXPECT_EQ(outcome.read.clipped, 0u);
}

}  // namespace
}  // namespace toneprobe::sources::test
