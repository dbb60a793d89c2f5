/*
 * Builds a PCM WAV file's bytes by appending to strings: first the header from a known frame
 * count, then samples. All multi-byte fields go through the same low-byte-first helpers, so the
 * result does not depend on the host's byte order.
 */
#include "wav_format.hpp"

#include <limits>

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kHeaderAfterRiffSize = 36;  // "WAVE", the fmt chunk, the data chunk's header

void put_u16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFFu);
    out += static_cast<char>((value >> 8) & 0xFFu);
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFFu);
    put_u16(out, value >> 16);
}

}  // namespace

// Rounds down to whole frames: stereo gives 4294967259 / 4, or 1073741814. The channel count must
// not be zero.
std::uint64_t max_wav_frames(unsigned channels) {
    // The data chunk is padded to an even length, which 16-bit samples always are.
    return (std::numeric_limits<std::uint32_t>::max() - kHeaderAfterRiffSize) / (2ull * channels);
}

std::string wav_header(unsigned channels, std::uint32_t sampleRate, std::uint64_t frames) {
    const auto blockAlign = static_cast<std::uint32_t>(2 * channels);
    // For 48000 stereo frames, blockAlign is 4, dataBytes 192000 and the RIFF size 192036. Beyond
    // the frame limit these 32-bit values would wrap.
    const auto dataBytes = static_cast<std::uint32_t>(frames * blockAlign);
    std::string header = "RIFF";
    put_u32(header, static_cast<std::uint32_t>(kHeaderAfterRiffSize + dataBytes));
    header += "WAVEfmt ";
    put_u32(header, 16);
    put_u16(header, 1);  // PCM
    put_u16(header, channels);
    put_u32(header, sampleRate);
    put_u32(header, sampleRate * blockAlign);
    put_u16(header, blockAlign);
    put_u16(header, 16);
    header += "data";
    put_u32(header, dataBytes);
    return header;
}

void append_pcm16(std::span<const std::int16_t> samples, std::string& out) {
    for (const std::int16_t sample : samples) {
        put_u16(out, static_cast<std::uint16_t>(sample));
    }
}

}  // namespace toneprobe::cli
