// Writes interleaved 16-bit samples as a PCM WAV file with libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toneprobe::cli {

// The whole WAV file in memory, ready to be written out.
std::vector<unsigned char> encode_wav16(const std::vector<std::int16_t>& interleaved, unsigned channels,
                                        std::uint32_t sampleRate);

}  // namespace toneprobe::cli
