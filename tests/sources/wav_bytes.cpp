/*
 * Builds WAV images in memory field by field, so that tests control sizes, padding and byte order.
 * An integer writer is shared by the builders; the chunk builder's result goes to the file
 * builder, which adds ids, sizes and pad bytes and then the outer header. Sizes follow the real
 * bodies unless the caller states another, and a contradictory header is written as given.
 */
#include "wav_bytes.hpp"

namespace toneprobe::sources::test {
namespace {

void put(Bytes& out, std::uint64_t value, unsigned width, Endian endian) {
    for (unsigned i = 0; i < width; ++i) {
        // With width 2, 0x1234 goes out as 34 12 in little and 12 34 in big order; bits above the
        // width are dropped.
        const unsigned shift = endian == Endian::little ? 8 * i : 8 * (width - 1 - i);
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

}  // namespace

Chunk fmt_chunk(const Format& format, Endian endian) {
    // Bits round up to whole bytes: 12 bits give (12 + 7) / 8 = 2 per channel.
    const std::uint16_t blockAlign =
        format.blockAlign.value_or(static_cast<std::uint16_t>(format.channels * ((format.bits + 7) / 8)));
    Bytes body;
    put(body, format.extensible ? 0xFFFE : format.tag, 2, endian);
    put(body, format.channels, 2, endian);
    put(body, format.rate, 4, endian);
    // Widened first, so the product cannot wrap at 32 bits before put takes its low 4 bytes.
    put(body, std::uint64_t{format.rate} * blockAlign, 4, endian);
    put(body, blockAlign, 2, endian);
    put(body, format.bits, 2, endian);
    if (format.extensible) {
        // 2 + 4 + 16 bytes follow this field, making the body 40 bytes.
        put(body, 22, 2, endian);
        put(body, format.bits, 2, endian);  // valid bits
        put(body, 0, 4, endian);            // channel mask
        put(body, format.tag, 4, endian);   // the subformat GUID: tag-0000-0010-8000-00AA00389B71
        put(body, 0x0000, 2, endian);
        put(body, 0x0010, 2, endian);
        // The GUID's last 8 bytes are a plain byte array, the same in both orders.
        body.insert(body.end(), {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    return {"fmt ", body, std::nullopt};
}

Bytes wav_file(const std::vector<Chunk>& chunks, Endian endian, std::optional<std::uint32_t> riffSize) {
    Bytes body = text_bytes("WAVE");
    for (const Chunk& chunk : chunks) {
        body = body + text_bytes(chunk.id);
        put(body, chunk.declared.value_or(static_cast<std::uint32_t>(chunk.body.size())), 4, endian);
        body = body + chunk.body;
        // The pad byte follows the real length and is not counted in the chunk's size.
        if (chunk.body.size() % 2 == 1) {
            body.push_back(0);
        }
    }
    Bytes file = text_bytes(endian == Endian::little ? "RIFF" : "RIFX");
    put(file, riffSize.value_or(static_cast<std::uint32_t>(body.size())), 4, endian);
    return file + body;
}

Bytes pcm16_bytes(const std::vector<std::int16_t>& samples, Endian endian) {
    Bytes out;
    for (const std::int16_t sample : samples) {
        put(out, static_cast<std::uint16_t>(sample), 2, endian);
    }
    return out;
}

std::vector<std::int16_t> test_signal(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    // A fixed start gives the same samples on every run; the upper half is used because the low
    // bits of such a generator repeat soon.
    std::uint32_t state = 12345;
    for (std::int16_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(state >> 16);
    }
    return samples;
}

Bytes mono_wav(const std::vector<std::int16_t>& samples) {
    return wav_file({fmt_chunk({}), {"data", pcm16_bytes(samples), std::nullopt}});
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace toneprobe::sources::test
