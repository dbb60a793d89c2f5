// Sources turn bytes into blocks of interleaved 16-bit samples; they judge
// nothing.  Each one streams: it reads what the next block needs, so memory
// stays bounded whatever the input's length, a pipe that stays open yields
// blocks as its bytes arrive, and a header is judged from the bytes it
// needs, never after reading everything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_reader.hpp"

namespace toneprobe::sources {

// An input that cannot be used: its message names the input and the
// problem in one line ("rec.wav: truncated header: ...").
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Headerless 16-bit little-endian PCM, interleaved.
struct RawFormat {
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
};

struct OpenOptions {
    bool convert = false;          // decode encodings other than 16-bit PCM and scale them to 16 bits
    bool allow_truncated = false;  // a data chunk cut short ends the stream with a note instead of an error
    std::optional<RawFormat> raw;  // the input is raw PCM in this format, not a file with a header
};

struct StreamInfo {
    std::string name;      // as messages name the input (from open_source's `name`)
    std::string format;    // container in words: "WAV", "raw PCM", libsndfile's name for others
    std::string encoding;  // sample encoding as stored: "16-bit PCM", "32-bit float", ...
    bool converted = false;                     // samples are decoded and scaled to 16 bits (--convert)
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
    std::optional<std::uint64_t> declared_frames;  // sample frames the header declares; none: to the end
};

class SampleSource {
public:
    virtual ~SampleSource() = default;

    const StreamInfo& info() const { return info_; }

    // Reads up to out.size() / channels whole sample frames, interleaved,
    // into `out`; returns how many were read, 0 only at the end of the
    // stream.  Blocks until at least one frame or the end is there.  Throws
    // SourceError for a read or decoding error, or a data chunk cut short
    // (unless allow_truncated); std::invalid_argument when `out` holds less
    // than one frame.
    virtual std::size_t read(std::span<std::int16_t> out) = 0;

    // Samples that conversion had to clip to 16 bits.
    std::uint64_t clipped_by_conversion() const { return clippedByConversion_; }

    // The samples of the block the last read() returned that had no 16-bit
    // value (a NaN or infinite float under convert), each read as 0: their
    // indices in the block, interleaved, ascending.  The analyser takes
    // them with the block, so the frames holding them fail.
    std::span<const std::size_t> invalid_in_block() const { return invalidInBlock_; }
    // All such samples read() has returned since the start of the stream.
    std::uint64_t invalid_samples() const { return invalidSamples_; }

    // Things worth telling the user that are not errors, each one line:
    // bytes ignored after the RIFF chunk, a cut-off data chunk read under
    // --allow-truncated.  Complete once read() has returned 0.
    const std::vector<std::string>& notes() const { return notes_; }

protected:
    StreamInfo info_;
    std::uint64_t clippedByConversion_ = 0;
    std::vector<std::size_t> invalidInBlock_;  // each read() clears it first
    std::uint64_t invalidSamples_ = 0;
    std::vector<std::string> notes_;
};

// Opens `path` ("-": standard input) as a stream of samples.  `name` is how
// messages name it.  WAV (RIFF and RIFX, WAVE_FORMAT_EXTENSIBLE, a
// placeholder data size as writers into a pipe leave it) is parsed as it
// streams; raw PCM when options.raw is set; any other format libsndfile
// reads.  16-bit PCM is taken as stored; any other encoding needs
// options.convert.  A pipe or device carries WAV (PCM or float samples),
// raw PCM or FLAC; other formats need a regular file.  Raw PCM ending
// inside a sample frame drops the partial frame with a note.  Throws
// SourceError for anything it cannot use.  `tap`, when given, is shown
// every byte read from the input.
std::unique_ptr<SampleSource> open_source(const std::string& path, const std::string& name,
                                          const OpenOptions& options, ByteTap tap = {});

// Samples held by the caller (a buffer, a numpy array), interleaved; the
// caller keeps them alive while the source is read.
std::unique_ptr<SampleSource> memory_source(std::span<const std::int16_t> interleaved, std::uint32_t sampleRate,
                                            unsigned channels, const std::string& name);

}  // namespace toneprobe::sources
