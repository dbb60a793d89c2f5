// WAV files made byte by byte, so that a test can give any chunk any size
// and cut the file anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace toneprobe::sources::test {

enum class Endian { little, big };

struct Chunk {
    std::string id;
    Bytes body;
    std::optional<std::uint32_t> declared = std::nullopt;  // the size field, when it is not the body's size
};

struct Format {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 16;
    std::optional<std::uint16_t> blockAlign = std::nullopt;  // channels * ceil(bits / 8) when not given
    bool extensible = false;                  // WAVE_FORMAT_EXTENSIBLE with `tag` as its subformat
};

// The 'fmt ' chunk of `format`.
Chunk fmt_chunk(const Format& format, Endian endian = Endian::little);

// A RIFF (or RIFX) WAVE file of `chunks` in order, each padded to an even
// length; the RIFF size is the chunks' unless `riffSize` is given.
Bytes wav_file(const std::vector<Chunk>& chunks, Endian endian = Endian::little,
               std::optional<std::uint32_t> riffSize = std::nullopt);

// 16-bit samples as bytes.
Bytes pcm16_bytes(const std::vector<std::int16_t>& samples, Endian endian = Endian::little);

// `count` samples of a known signal, full 16-bit range.
std::vector<std::int16_t> test_signal(std::size_t count);

// Mono 16-bit 48 kHz: fmt and data chunks of `samples`.
Bytes mono_wav(const std::vector<std::int16_t>& samples);

Bytes operator+(Bytes a, const Bytes& b);
Bytes text_bytes(const std::string& text);

}  // namespace toneprobe::sources::test
