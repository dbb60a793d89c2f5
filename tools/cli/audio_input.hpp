// The samples the tool analyses: one channel of 16-bit PCM, read from an
// audio file with libsndfile or made up as the built-in test tone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toneprobe::cli {

struct AudioInput {
    std::string name;        // the file as named in messages
    bool builtin = false;    // the built-in test tone rather than a file
    std::string format;      // container, in libsndfile's words ("WAV (Microsoft)")
    std::string encoding;    // sample encoding as stored ("Signed 16 bit PCM")
    bool converted = false;  // decoded and scaled to 16 bits (--convert)
    std::uint64_t clippedSamples = 0;  // samples beyond 16-bit full scale after conversion
    std::uint32_t sampleRate = 0;
    unsigned channels = 0;
    unsigned channel = 0;               // the channel in `samples`
    std::vector<std::int16_t> samples;  // that channel, in time order
};

// Reads channel `channel` of `path` ("-" for standard input).  16-bit PCM
// is taken as stored; any other encoding is refused unless `convert`, in
// which case it is decoded and scaled to 16 bits.  Throws ToolError naming
// the file for anything it cannot use: missing, unreadable, not audio, a
// damaged header, no samples, another encoding, a channel out of range.
AudioInput read_audio_file(const std::string& path, unsigned channel, bool convert);

}  // namespace toneprobe::cli
