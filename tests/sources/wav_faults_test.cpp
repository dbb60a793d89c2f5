// Malformed and odd WAV files (and inputs that are no audio at all), each
// with the one-line message it must give, or the samples and notes it must
// be read with.
#include <gtest/gtest.h>

#include "test_files.hpp"
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

// At file scope because both tables build their files from it and the reading test compares
// against it. As mono 16-bit it is 64 frames.
const std::vector<std::int16_t> kTone = test_signal(64);  // 128 bytes of mono 16-bit samples

// A declared size changes only the size field and never the bytes that follow, so
// tone_data(100000) claims 100000 bytes and still brings 128.
Chunk data(const Bytes& body, std::optional<std::uint32_t> declared = std::nullopt) {
    return {"data", body, declared};
}

Chunk tone_data(std::optional<std::uint32_t> declared = std::nullopt) { return data(pcm16_bytes(kTone), declared); }

// Keeps the first size bytes. resize would fill with zeros if size were larger, so callers pass a
// size below the length: 44 + 127 = 171 takes the last byte off the 172-byte tone file.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// at() throws on an offset outside the bytes, so a mistaken offset ends the test instead of
// writing elsewhere.
Bytes with_byte(Bytes bytes, std::size_t at, unsigned char value) {
    bytes.at(at) = value;
    return bytes;
}

// Starts from the defaults, mono 16-bit PCM at 48 kHz, so a case differs from a readable file only
// in what change sets. The parameter is a plain function pointer, which a lambda converts to only
// when it captures nothing.
Format fmt_with(void (*change)(Format&)) {
    Format format;
    change(format);
    return format;
}

constexpr OpenOptions kPlain{};
// Conversion stays off, so only the handling of short data differs. The same file stands in both
// tables: with a declared data size of 100000 it is refused under kPlain, and under these options
// it gives its 64 samples and a note.
constexpr OpenOptions kTruncatedAllowed{.convert = false, .allow_truncated = true, .raw = std::nullopt};

// One refused input. The bytes are written to a file as they are, and the message must match in
// full, not in part.
struct Refused {
    const char* fault;
    Bytes bytes;
    OpenOptions options;
    std::string message;  // after "case.wav: "
};

// Each file departs from a readable one in the way its name says, so that the expected message can
// come from that departure alone. Where a change would upset a second rule, the data is chosen to
// fit: 24-bit PCM gets 129 bytes, 43 whole frames of 3, so that the encoding is what gets refused.
TEST(WavFaults, EachIsRefusedWithItsMessage) {
    const Chunk fmt = fmt_chunk({});
    // The byte counts in the messages come from this layout: 12 bytes of RIFF header, the fmt
    // chunk at 12 with its body at 20, the data chunk at 36 with its samples at 44, 172 bytes in
    // all. Cut at 30, the fmt body has 30 - 20 = 10 of its 16 bytes; cut at 17, only 5 of the 8
    // bytes of the chunk header at 12 are there. The RIFF size is 172 - 8 = 164.
    const Bytes good = wav_file({fmt, tone_data()});
    // The extensible cases separate two rules. A body cut to 18 bytes still holds the cbSize field
    // but nothing after it, so its length is refused. The 40-byte body has the right length, and
    // bytes 16 and 17, which hold cbSize, are set to 0, so the declared extension is refused
    // instead.
    const std::vector<Refused> cases = {
        {"empty file", {}, kPlain, "empty file, not audio"},
        {"RIFF tag on 8 bytes", cut(good, 8), kPlain, "truncated header: 8 bytes, a RIFF header needs 12"},
        {"file ends inside the fmt chunk", cut(good, 30), kPlain,
         "truncated header: the file ends inside the 'fmt ' chunk, which declares 16 bytes and has 10"},
        {"file ends inside a chunk header", cut(good, 17), kPlain,
         "truncated header: the file ends inside a chunk header at byte 12"},
        {"file ends inside a chunk before the data",
         wav_file({fmt, {"LIST", Bytes(20, 'x'), 1000}}), kPlain,
         "truncated header: the file ends inside the 'LIST' chunk, which declares 1000 bytes and has 20"},
        {"data before fmt", wav_file({tone_data(), fmt}), kPlain,
         "no 'fmt ' chunk: the header does not say how the samples are stored"},
        {"no chunks at all", wav_file({}), kPlain,
         "no 'fmt ' chunk: the header does not say how the samples are stored"},
        {"no data chunk", wav_file({fmt, {"LIST", Bytes(6, 'x'), std::nullopt}}), kPlain,
         "no 'data' chunk: the file holds no samples"},
        {"fmt chunk too short", wav_file({{"fmt ", cut(fmt.body, 14), std::nullopt}, tone_data()}), kPlain,
         "the 'fmt ' chunk has 14 bytes, fewer than the 16 every format needs"},
        {"extensible fmt without its extension",
         wav_file({{"fmt ", cut(fmt_chunk({.extensible = true}).body, 18), std::nullopt}, tone_data()}), kPlain,
         "the 'fmt ' chunk of WAVE_FORMAT_EXTENSIBLE has 18 bytes, it needs 40"},
        {"extensible fmt of 40 bytes whose cbSize is 0",
         wav_file({{"fmt ", with_byte(with_byte(fmt_chunk({.extensible = true}).body, 16, 0), 17, 0), std::nullopt},
                   tone_data()}),
         kPlain, "the 'fmt ' chunk of WAVE_FORMAT_EXTENSIBLE declares an extension (cbSize) of 0 bytes, it needs 22"},
        {"a second fmt chunk before the data, of another format",
         wav_file({fmt, fmt_chunk({.channels = 2}), tone_data()}), kPlain,
         "ambiguous: a second 'fmt ' chunk at byte 36 declares another format than the first"},
        {"no channels", wav_file({fmt_chunk(fmt_with([](Format& f) { f.channels = 0; })), tone_data()}), kPlain,
         "the 'fmt ' chunk declares 0 channels; 1 to 1024 are supported"},
        {"too many channels", wav_file({fmt_chunk(fmt_with([](Format& f) { f.channels = 2000; })), tone_data()}),
         kPlain, "the 'fmt ' chunk declares 2000 channels; 1 to 1024 are supported"},
        {"sample rate 0", wav_file({fmt_chunk(fmt_with([](Format& f) { f.rate = 0; })), tone_data()}), kPlain,
         "the 'fmt ' chunk declares a sample rate of 0 Hz; it must be 1 to 2147483647 Hz"},
        {"sample rate past 2^31 - 1",
         wav_file({fmt_chunk(fmt_with([](Format& f) { f.rate = 0x80000000u; })), tone_data()}), kPlain,
         "the 'fmt ' chunk declares a sample rate of 2147483648 Hz; it must be 1 to 2147483647 Hz"},
        {"block alignment against the channels",
         wav_file({fmt_chunk(fmt_with([](Format& f) { f.blockAlign = 4; })), tone_data()}), kPlain,
         "the 'fmt ' chunk declares a block alignment of 4 bytes, but a sample frame of 1 channel of 16-bit PCM "
         "has 2"},
        {"PCM wider than 32 bits", wav_file({fmt_chunk(fmt_with([](Format& f) { f.bits = 40; })), tone_data()}),
         kPlain, "the 'fmt ' chunk declares 40-bit PCM; 1 to 32 bits are supported"},
        {"16-bit float",
         wav_file({fmt_chunk(fmt_with([](Format& f) {
                       // Tag 3 is IEEE float. The block alignment is worked out as 2 bytes, which
                       // agrees with the width, so only the 16-bit float itself is left to refuse.
                       f.tag = 3;
                       f.bits = 16;
                   })),
                   tone_data()}),
         kPlain, "the 'fmt ' chunk declares 16-bit float; floats have 32 or 64 bits"},
        {"empty data chunk", wav_file({fmt, data({})}), kPlain, "no samples: the data chunk is empty"},
        {"empty data chunk, allow_truncated", wav_file({fmt, data({})}), kTruncatedAllowed,
         "no samples: the data chunk is empty"},
        {"data size not whole frames", wav_file({fmt, data(Bytes(129, 1))}), kPlain,
         "the 'data' chunk declares 129 bytes, not a whole number of 2-byte sample frames"},
        {"data size past the end", wav_file({fmt, tone_data(100000)}), kPlain,
         "header sizes exceed the file: the 'data' chunk declares 100000 bytes, only 128 follow"},
        {"RIFF size past the end", wav_file({fmt, tone_data()}, Endian::little, 500000), kPlain,
         "header sizes exceed the file: the RIFF header declares 500000 bytes, the file has 164 after it"},
        {"float without convert",
         wav_file({fmt_chunk(fmt_with([](Format& f) {
                       // A well-formed float file: frames of 4 bytes, and the 128 bytes of data
                       // make 32 of them. It is refused only because conversion is off.
                       f.tag = 3;
                       f.bits = 32;
                   })),
                   tone_data()}),
         kPlain, "encoding is 32-bit float; the analysis takes 16-bit PCM (--convert converts it)"},
        {"24-bit PCM without convert",
         wav_file({fmt_chunk(fmt_with([](Format& f) { f.bits = 24; })), data(Bytes(129, 0))}), kPlain,
         "encoding is 24-bit PCM; the analysis takes 16-bit PCM (--convert converts it)"},
        {"8-bit PCM without convert", wav_file({fmt_chunk(fmt_with([](Format& f) { f.bits = 8; })), tone_data()}),
         kPlain, "encoding is 8-bit unsigned PCM; the analysis takes 16-bit PCM (--convert converts it)"},
        {"text", text_bytes("These are notes about a recording, not a recording.\n"), kPlain,
         "not a readable audio file: Format not recognised"},
        {"RIFF that is not WAVE",
         text_bytes("RIFF") + Bytes{36, 0, 0, 0} + text_bytes("AVI LIST") + Bytes{20, 0, 0, 0} + Bytes(20, 0), kPlain,
         "not a readable audio file: Format not recognised"},
    };
    // One directory serves all cases; each writes its bytes under the same name, and the directory
    // outlives the reads.
    TempDir dir;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.fault);
        // The second argument is the name that messages begin with, so the expected text does not
        // depend on where the temporary directory lies.
        const Outcome outcome = open_and_read(dir.write("case.wav", c.bytes), "case.wav", c.options);
        // Stops the test when a file was read after all, because the next line dereferences the
        // error. The cases after it are then not run.
        ASSERT_TRUE(outcome.error.has_value()) << "read " << outcome.read.samples.size() << " samples";
        EXPECT_EQ(*outcome.error, "case.wav: " + c.message);
    }
}

// One file that must be read in spite of its oddity, with what reading it has to give. An empty
// list of notes means that the reader must stay silent.
struct Read {
    const char* oddity;
    Bytes bytes;
    OpenOptions options;
    // At most the 64 samples kTone has, as the comparison takes an iterator this far from its
    // start.
    std::size_t samples;              // of kTone, from its start
    std::vector<std::string> notes;  // each after "case.wav: "
};

// The counterpart of the refusals: sizes that are placeholders, extra chunks and trailing bytes
// must not cost any whole sample. What is left out of the reading is told in a note, while
// harmless oddities, such as chunks that hold no audio, give none.
TEST(WavFaults, OddButReadableFilesGiveTheirSamplesAndNotes) {
    const Chunk fmt = fmt_chunk({});
    // 3 + 7 = 10 bytes, the count that the notes about trailing bytes give.
    const Bytes id3 = text_bytes("ID3") + Bytes(7, 0);
    // Offsets in the notes add up chunk by chunk. With an odd-sized LIST, fmt ends at 36, LIST
    // takes 8 + 5 + 1 = 14 and ends at 50, the tone takes 136 and ends at 186, and another LIST
    // puts the second data chunk at 200; its 8 + 6 bytes put the late fmt chunk at 214. Without
    // the pad bytes these would be off. Files cut at 44 + 127 leave 127 bytes of samples: 63
    // frames and 1 byte over.
    const std::vector<Read> cases = {
        {"chunks before the data, one of odd size with its pad byte",
         wav_file({{"LIST", text_bytes("odd!!"), std::nullopt}, fmt, {"fact", Bytes(4, 0), std::nullopt},
                   tone_data()}),
         kPlain, 64, {}},
        {"chunks after the data, inside the RIFF chunk",
         wav_file({fmt, tone_data(), {"LIST", Bytes(30, 'x'), std::nullopt}}), kPlain, 64, {}},
        {"12-bit samples in 2 bytes, read as 16-bit",
         wav_file({fmt_chunk(fmt_with([](Format& f) { f.bits = 12; })), tone_data()}), kPlain, 64, {}},
        {"extensible 16-bit PCM", wav_file({fmt_chunk({.extensible = true}), tone_data()}), kPlain, 64, {}},
        {"placeholder sizes 0xFFFFFFFF", wav_file({fmt, tone_data(0xFFFFFFFFu)}, Endian::little, 0xFFFFFFFFu),
         kPlain, 64, {}},
        {"placeholder data size 0x7FFFFFFF", wav_file({fmt, tone_data(0x7FFFFFFFu)}, Endian::little, 0x7FFFFFFFu),
         kPlain, 64, {}},
        {"placeholder data size 0x80000000, as arecord leaves it",
         wav_file({fmt, tone_data(0x80000000u)}, Endian::little, 0x80000024u), kPlain, 64, {}},
        {"placeholder data size 0x7FFFF000, RIFF size 0",
         wav_file({fmt, tone_data(0x7FFFF000u)}, Endian::little, 0), kPlain, 64, {}},
        {"placeholder data size, RIFF size past the end",
         wav_file({fmt, tone_data(0xFFFFFFFFu)}, Endian::little, 500000), kPlain, 64, {}},
        {"placeholder data size, the last sample cut",
         cut(wav_file({fmt, tone_data(0xFFFFFFFFu)}), 44 + 127), kPlain, 63,
         {"the last 1 byte of the samples, less than a sample frame of 2 bytes, is ignored"}},
        {"a second fmt chunk before the data, the same as the first", wav_file({fmt, fmt, tone_data()}), kPlain, 64,
         {"a second 'fmt ' chunk at byte 36, the same as the first, is ignored"}},
        {"a second data chunk inside the RIFF chunk", wav_file({fmt, tone_data(), data(Bytes(64, 9))}), kPlain, 64,
         {"a second 'data' chunk at byte 172 is ignored: only the first is read"}},
        {"a second data chunk after an odd-sized one, and a fmt chunk after the data",
         wav_file({fmt, {"LIST", text_bytes("odd!!"), std::nullopt}, tone_data(), {"LIST", text_bytes("odd!!"),
                   std::nullopt}, data(Bytes(6, 9)), fmt}),
         kPlain, 64,
         {"a second 'data' chunk at byte 200 is ignored: only the first is read",
          "a 'fmt ' chunk after the samples, at byte 214, is ignored"}},
        {"RIFF size smaller than its chunks", wav_file({fmt, tone_data()}, Endian::little, 4), kPlain, 64, {}},
        {"an ID3 tag after the RIFF chunk", wav_file({fmt, tone_data()}) + id3, kPlain, 64,
         {"10 bytes after the RIFF chunk are ignored"}},
        {"an ID3 tag after the data, RIFF size a placeholder",
         wav_file({fmt, tone_data()}, Endian::little, 0xFFFFFFFFu) + id3, kPlain, 64,
         {"10 bytes after the 'data' chunk are ignored"}},
        {"data size past the end, allow_truncated", wav_file({fmt, tone_data(100000)}), kTruncatedAllowed, 64,
         {"the 'data' chunk is cut short: it declares 100000 bytes, only 128 follow"}},
        {"data cut inside a frame, allow_truncated", cut(wav_file({fmt, tone_data(100000)}), 44 + 127),
         kTruncatedAllowed, 63,
         {"the 'data' chunk is cut short: it declares 100000 bytes, only 127 follow",
          "the last 1 byte of the samples, less than a sample frame of 2 bytes, is ignored"}},
        {"RIFF size past the end, allow_truncated", wav_file({fmt, tone_data()}, Endian::little, 500000),
         kTruncatedAllowed, 64, {"the RIFF header declares 500000 bytes, the file has 164 after it"}},
        {"data size not whole frames, allow_truncated", wav_file({fmt, data(pcm16_bytes(kTone) + Bytes{7})}),
         kTruncatedAllowed, 64, {"the last 1 byte of the samples, less than a sample frame of 2 bytes, is ignored"}},
    };
    TempDir dir;
    for (const Read& c : cases) {
        SCOPED_TRACE(c.oddity);
        const Outcome outcome = open_and_read(dir.write("case.wav", c.bytes), "case.wav", c.options);
        // The streamed text is evaluated only on failure, which is when the error exists to be
        // dereferenced.
        ASSERT_FALSE(outcome.error.has_value()) << *outcome.error;
        // Compares the samples themselves, so a start shifted by a chunk header or a pad byte
        // shows even when the count is right.
        EXPECT_EQ(outcome.read.samples, std::vector<std::int16_t>(kTone.begin(), kTone.begin() + c.samples));
        std::vector<std::string> notes;
        for (const std::string& note : c.notes) {
            notes.push_back("case.wav: " + note);
        }
        // The whole list is compared, so an extra note or another order fails as much as a missing
        // one.
        EXPECT_EQ(outcome.read.notes, notes);
        // Holds for the 12-bit case too: its samples fill 2 bytes and are taken as 16-bit without
        // counting as converted.
        EXPECT_EQ(outcome.info.encoding, "16-bit PCM");
        EXPECT_FALSE(outcome.info.converted);
    }
}

// Looks at what is known from opening alone, before any sample is read.
TEST(WavFaults, HeaderDeclaresTheFramesUnlessItsSizeIsAPlaceholder) {
    TempDir dir;
    // Both values differ from the builder's defaults of 1 channel and 48000 Hz, so the figures
    // below must come from the header.
    const Chunk fmt = fmt_chunk({.channels = 2, .rate = 44100});
    const auto declared = open_source(dir.write("sized.wav", wav_file({fmt, tone_data()})), "sized.wav", kPlain);
    EXPECT_EQ(declared->info().format, "WAV");
    EXPECT_EQ(declared->info().sample_rate, 44100u);
    EXPECT_EQ(declared->info().channels, 2u);
    // 128 bytes of data over frames of 2 channels times 2 bytes give 32.
    EXPECT_EQ(declared->info().declared_frames, 32u);
    // A size of 0xFFFFFFFF tells nothing about the length, so the frame count must be absent, not
    // a huge number.
    const auto open = open_source(dir.write("open.wav", wav_file({fmt, tone_data(0xFFFFFFFFu)})), "open.wav", kPlain);
    EXPECT_FALSE(open->info().declared_frames.has_value());
}

// Neither path leads to a readable file: the first was never written, and the second is the
// temporary directory itself. The messages carry the name passed in, as "recordings" shows, and
// not the path.
TEST(WavFaults, FileErrorsNameTheFile) {
    TempDir dir;
    const Outcome missing = open_and_read(dir.path("absent.wav"), "absent.wav", kPlain);
    EXPECT_EQ(missing.error, "absent.wav: cannot open: No such file or directory");
    const Outcome directory = open_and_read(dir.path(""), "recordings", kPlain);
    EXPECT_EQ(directory.error, "recordings: is a directory, not an audio file");
}

}  // namespace
}  // namespace toneprobe::sources::test
