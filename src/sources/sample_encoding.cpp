/*
 * Decodes stored samples to 16 bits. decode_samples() picks the path by encoding: 16-bit values
 * are only assembled from their bytes, while the others go through convert_all(), which brings
 * each to a double in units of full scale and passes it to scale_to_pcm16() for rounding, clipping
 * and the check for non-finite values.
 */
#include "sample_encoding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace toneprobe::sources {
namespace {

// The unsigned integer stored in `width` bytes at `p`, in `order`.
template <unsigned width>
std::uint64_t load_unsigned(const unsigned char* p, ByteOrder order) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Bytes 01 02 03 give 0x030201 in little order (shifts 0, 8, 16) and 0x010203 in big (16,
        // 8, 0), whatever the host's own order.
        const unsigned shift = order == ByteOrder::little ? 8 * i : 8 * (width - 1 - i);
        value |= std::uint64_t{p[i]} << shift;
    }
    return value;
}

// Two's complement in `width` bytes, sign-extended.
template <unsigned width>
std::int64_t load_signed(const unsigned char* p, ByteOrder order) {
    constexpr unsigned bits = 8 * width;
    const std::uint64_t raw = load_unsigned<width>(p, order);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    // Flipping the sign bit and subtracting its weight extends the sign: for 3 bytes, 0xFFFFFF
    // becomes 0x7FFFFF - 0x800000 = -1, and 0x800000 becomes -8388608.
    return static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
}

// One sample's value in units of full scale.  Integer formats divide by a
// power of two, which is exact in double precision.
template <Encoding encoding>
double full_scale_value(const unsigned char* p, ByteOrder order) {
    if constexpr (encoding == Encoding::pcm_u8) {
        // Byte 0 gives -1.0 and 255 gives 127/128, which ends up as 32512.
        return (static_cast<double>(p[0]) - 128.0) / 128.0;
    } else if constexpr (encoding == Encoding::pcm_24) {
        return static_cast<double>(load_signed<3>(p, order)) / 8388608.0;
    } else if constexpr (encoding == Encoding::pcm_32) {
        return static_cast<double>(load_signed<4>(p, order)) / 2147483648.0;
    } else if constexpr (encoding == Encoding::float_32) {
        return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(load_unsigned<4>(p, order))));
    } else {
        static_assert(encoding == Encoding::float_64);
        return std::bit_cast<double>(load_unsigned<8>(p, order));
    }
}

// The output's size drives the loop, so `bytes` must hold width bytes for each element of `out`.
// Indices are appended to `invalid` without clearing it; PcmStreamSource::read() does that before
// each block.
template <Encoding encoding>
std::uint64_t convert_all(std::span<const unsigned char> bytes, ByteOrder order, std::span<std::int16_t> out,
                          std::vector<std::size_t>& invalid) {
    constexpr unsigned width = bytes_per_sample(encoding);
    std::uint64_t clipped = 0;
    const unsigned char* p = bytes.data();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::optional<std::int16_t> sample = scale_to_pcm16(full_scale_value<encoding>(p, order), clipped);
        out[i] = sample.value_or(0);
        if (!sample) {
            invalid.push_back(i);
        }
        p += width;
    }
    return clipped;
}

}  // namespace

std::string encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::pcm_u8: return "8-bit unsigned PCM";
        case Encoding::pcm_16: return "16-bit PCM";
        case Encoding::pcm_24: return "24-bit PCM";
        case Encoding::pcm_32: return "32-bit PCM";
        case Encoding::float_32: return "32-bit float";
        case Encoding::float_64: return "64-bit float";
    }
    return "unknown";
}

std::optional<std::int16_t> scale_to_pcm16(double fullScale, std::uint64_t& clipped) {
    // Tested first because NaN would pass through the clamp, and converting it to an integer is
    // undefined.
    if (!std::isfinite(fullScale)) {
        return std::nullopt;
    }
    const double raw = fullScale * 32768.0;
    const double rounded = std::round(raw);  // half away from zero
    const double kept = std::clamp(rounded, -32768.0, 32767.0);
    // Compared with the rounded value, so rounding alone isn't counted. 1.0 becomes 32768, is kept
    // as 32767 and counts; so does the largest 24-bit value, as 8388607 / 256 rounds up to 32768.
    clipped += kept != rounded ? 1 : 0;
    return static_cast<std::int16_t>(kept);
}

std::uint64_t decode_samples(std::span<const unsigned char> bytes, Encoding encoding, ByteOrder order,
                             std::span<std::int16_t> out, std::vector<std::size_t>& invalid) {
    switch (encoding) {
        // Each stored value already fits, so nothing can be clipped or invalid and the trip
        // through double is skipped.
        case Encoding::pcm_16: {
            const unsigned char* p = bytes.data();
            for (std::int16_t& sample : out) {
                sample = static_cast<std::int16_t>(load_signed<2>(p, order));
                p += 2;
            }
            return 0;
        }
        case Encoding::pcm_u8: return convert_all<Encoding::pcm_u8>(bytes, order, out, invalid);
        case Encoding::pcm_24: return convert_all<Encoding::pcm_24>(bytes, order, out, invalid);
        case Encoding::pcm_32: return convert_all<Encoding::pcm_32>(bytes, order, out, invalid);
        case Encoding::float_32: return convert_all<Encoding::float_32>(bytes, order, out, invalid);
        case Encoding::float_64: return convert_all<Encoding::float_64>(bytes, order, out, invalid);
    }
    return 0;
}

}  // namespace toneprobe::sources
