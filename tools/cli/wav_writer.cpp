/*
 * Encodes samples through libsndfile into a memory stream instead of a disk file, turning open and
 * write failures into ToolError.
 */
#include "wav_writer.hpp"

#include <sndfile.h>

#include <fmt/format.h>

#include "memory_stream.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

std::vector<unsigned char> encode_wav16(const std::vector<std::int16_t>& interleaved, unsigned channels,
                                        std::uint32_t sampleRate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    MemoryStream stream;
    SNDFILE* file = sf_open_virtual(&memory_stream_io(), SFM_WRITE, &info, &stream);
    // With no handle to ask, the reason for a failed open comes from sf_strerror(nullptr).
    if (file == nullptr) {
        throw ToolError(fmt::format("cannot make a WAV file of {} channels at {} Hz: {}", channels, sampleRate,
                                    sf_strerror(nullptr)));
    }
    // Counts whole frames, so leftover samples that do not fill one are not written.
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    const sf_count_t written = sf_writef_short(file, interleaved.data(), frames);
    // The error text is copied before closing, because the handle is invalid afterwards.
    const std::string reason = sf_strerror(file);
    sf_close(file);  // fills in the header's sizes
    if (written != frames) {
        throw ToolError(fmt::format("cannot encode the WAV file: {}", reason));
    }
    // Taken only after the close, when the header is final.
    return std::move(stream.bytes);
}

}  // namespace toneprobe::cli
