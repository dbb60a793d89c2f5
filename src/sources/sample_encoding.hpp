// The sample encodings the sources decode themselves, and how each becomes
// a 16-bit sample.  Conversion scales full scale (1.0, or the integer
// format's most negative value) to 32768, rounds half away from zero and
// clips to [-32768, 32767], so 16-bit values map to themselves and 24-bit
// values lose their low byte.  Each sample clipped is counted.  A float
// that is no number at all (NaN, +/-infinity) has no 16-bit value: it is
// read as 0 and its place in the block is marked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace toneprobe::sources {

enum class Encoding {
    pcm_u8,   // unsigned, 128 = 0
    pcm_16,   // signed, taken as stored
    pcm_24,
    pcm_32,
    float_32, // IEEE 754, full scale at +/-1.0
    float_64,
};

enum class ByteOrder { little, big };

// Bytes one sample of `encoding` takes.
constexpr unsigned bytes_per_sample(Encoding encoding) {
    switch (encoding) {
        case Encoding::pcm_u8: return 1;
        case Encoding::pcm_16: return 2;
        case Encoding::pcm_24: return 3;
        case Encoding::pcm_32: return 4;
        case Encoding::float_32: return 4;
        case Encoding::float_64: return 8;
    }
    return 0;
}

// "16-bit PCM", "32-bit float", ...
std::string encoding_name(Encoding encoding);

// A value in units of full scale (1.0 = 32768) as a 16-bit sample:
// rounded half away from zero, clipped (adding 1 to `clipped`); none for
// NaN or +/-infinity.
std::optional<std::int16_t> scale_to_pcm16(double fullScale, std::uint64_t& clipped);

// Decodes out.size() samples from `bytes` (out.size() * bytes_per_sample
// of them).  Returns how many were clipped; appends to `invalid` the index
// in `out` of each sample with no 16-bit value (read as 0), ascending.
std::uint64_t decode_samples(std::span<const unsigned char> bytes, Encoding encoding, ByteOrder order,
                             std::span<std::int16_t> out, std::vector<std::size_t>& invalid);

}  // namespace toneprobe::sources
