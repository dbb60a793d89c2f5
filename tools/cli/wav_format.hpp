// The 16-bit PCM WAV files the tool writes: a 44-byte header with the
// sizes known up front, then the samples, little-endian and interleaved.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace toneprobe::cli {

// The most sample frames a WAV file of `channels` channels can hold: its
// RIFF size field (32 bits) counts the 36 header bytes after it and the data.
std::uint64_t max_wav_frames(unsigned channels);

// The header of a file holding `frames` sample frames; frames must not
// exceed max_wav_frames(channels).
std::string wav_header(unsigned channels, std::uint32_t sampleRate, std::uint64_t frames);

// Samples as little-endian bytes, appended to `out`.
void append_pcm16(std::span<const std::int16_t> samples, std::string& out);

}  // namespace toneprobe::cli
