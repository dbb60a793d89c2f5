// A WAV header read chunk by chunk from the bytes it needs: the RIFF (or
// big-endian RIFX) header, then each chunk in order, skipping all but
// 'fmt ' (and pad bytes after odd sizes), up to the start of 'data'.  The
// reader is left on the first sample, so the samples stream from there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_reader.hpp"
#include "sample_encoding.hpp"

namespace toneprobe::sources {

// Format tags of the 'fmt ' chunk.
inline constexpr std::uint16_t kWavePcm = 0x0001;
inline constexpr std::uint16_t kWaveFloat = 0x0003;
inline constexpr std::uint16_t kWaveExtensible = 0xFFFE;  // also an extensible one whose subformat is unknown

struct WavHeader {
    ByteOrder order = ByteOrder::little;  // RIFF little-endian, RIFX big-endian
    // The 'fmt ' chunk's format tag; for WAVE_FORMAT_EXTENSIBLE its
    // subformat's (kWaveExtensible when the subformat is not a known one).
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::optional<std::uint32_t> riffBytes;  // none: a placeholder (a writer that could not seek back)
    std::optional<std::uint32_t> dataBytes;  // none: a placeholder; the samples run to the end
    std::uint64_t dataOffset = 0;            // bytes from the start to the first sample
    std::vector<std::string> notes;          // a second 'fmt ' chunk like the first, ignored
};

// Whether an input beginning with `start` (its first 12 bytes, fewer if it
// is shorter) is a RIFF or RIFX WAVE file.  Throws SourceError ("truncated
// header") for a RIFF or RIFX tag on fewer than 12 bytes.
bool is_wav(std::span<const unsigned char> start, const std::string& name);

// Reads the header of the WAV file `reader` holds, from its start, and
// leaves it on the first sample.  Throws SourceError naming the input for
// a header cut short, no 'fmt ' chunk before 'data', a 'fmt ' chunk too
// short for its format, a second 'fmt ' chunk before 'data' that declares
// another format, or no 'data' chunk.  The values in 'fmt ' are returned
// as read, not judged.
WavHeader read_wav_header(ByteReader& reader);

// Walks the chunks from the reader's position (past the first 'data' chunk
// and its pad byte) up to byte `end` of the input, passing over their
// bodies, and returns a note for each 'data' or 'fmt ' chunk among them:
// only the first ones are read.  Stops quietly where the chunks end early.
std::vector<std::string> chunks_after_data(ByteReader& reader, ByteOrder order, std::uint64_t end);

}  // namespace toneprobe::sources
