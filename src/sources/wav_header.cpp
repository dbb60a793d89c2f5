/*
 * Walks the chunks of a RIFF or RIFX input front to back, moving the reader only by fill and skip.
 * read_wav_header takes the byte order from the first tag, fills a WavHeader from 'fmt ' and
 * returns with the reader on the first sample. chunks_after_data continues the same kind of walk
 * behind the samples, but collects notes where the header walk throws. Both start from wherever
 * the reader stands, so the caller must place it first.
 */
#include "wav_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "sample_source.hpp"

namespace toneprobe::sources {
namespace {

constexpr std::size_t kRiffHeader = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeader = 8;  // id, size
constexpr std::size_t kPlainFormat = 16;       // the 'fmt ' fields every format has
constexpr std::size_t kExtensibleFormat = 40;  // ... and WAVE_FORMAT_EXTENSIBLE's

// Sizes that writers into a pipe leave because they cannot seek back to
// fill them in (0x80000000 is arecord's); 0 is one more for the RIFF size
// (never for 'data', where it means no samples).
constexpr std::array<std::uint32_t, 4> kPlaceholderSizes = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFF000u, 0x80000000u};

bool is_placeholder(std::uint32_t size) {
    return std::find(kPlaceholderSizes.begin(), kPlaceholderSizes.end(), size) != kPlaceholderSizes.end();
}

// The length is tested before the bytes, so a span too short for the tag gives false instead of
// being read past its end.
bool has_tag(std::span<const unsigned char> bytes, std::size_t at, std::string_view tag) {
    return bytes.size() >= at + tag.size() && std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

// Built from single bytes, so neither the alignment of `p` nor the host's byte order matters. The
// bytes 10 00 00 00 give 16 in little-endian order and 0x10000000 in big-endian order. The caller
// must have four bytes there.
std::uint32_t load_u32(const unsigned char* p, ByteOrder order) {
    if (order == ByteOrder::big) {
        // Each byte is widened before its shift: as a promoted signed int, a byte of 0x80 or more
        // shifted by 24 would reach the sign bit.
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::uint16_t load_u16(const unsigned char* p, ByteOrder order) {
    return order == ByteOrder::big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                                   : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

// A chunk id as text for messages; ids are four printable characters.
std::string chunk_name(const unsigned char* id) {
    std::string name(reinterpret_cast<const char*>(id), 4);
    for (char& c : name) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second. A replaced id contains '?', so it can never compare
        // equal to "data" or "fmt ".
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return name;
}

// `present` counts the bytes of the chunk's body that were found, without its 8-byte header, so
// that it compares directly with `declared`.
std::string cut_inside(const std::string& name, const std::string& id, std::uint32_t declared,
                       std::uint64_t present) {
    return fmt::format("{}: truncated header: the file ends inside the '{}' chunk, which declares {} bytes and has {}",
                       name, id, declared, present);
}

// The subformat GUID of WAVE_FORMAT_EXTENSIBLE is {tag-0000-0010-8000-00AA00389B71}
// for a format that has a tag of its own; its first field holds the tag.
std::uint16_t extensible_subformat(const unsigned char* guid, ByteOrder order) {
    static constexpr unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The GUID's leading fields follow the file's byte order, while its last eight bytes are
    // compared as stored. A first field of 1 followed by the standard rest gives kWavePcm, and the
    // file is then handled like plain PCM.
    const std::uint32_t first = load_u32(guid, order);
    const bool known = first <= 0xFFFF && load_u16(guid + 4, order) == 0x0000 &&
                       load_u16(guid + 6, order) == 0x0010 && std::memcmp(guid + 8, kTail, sizeof kTail) == 0;
    return known ? static_cast<std::uint16_t>(first) : kWaveExtensible;
}

// Reads the 'fmt ' chunk's body (`size` bytes) into `header`.
void read_format(ByteReader& reader, std::uint32_t size, WavHeader& header) {
    const std::string& name = reader.name();
    std::array<unsigned char, kExtensibleFormat> body{};
    // Only the first 40 bytes are kept and the rest is skipped: a size of 50 reads 40 and skips
    // 10, a size of 18 reads 18 and skips none. Bytes of `body` that are not read stay zero.
    const std::size_t wanted = std::min<std::size_t>(size, body.size());
    const std::size_t got = reader.fill(std::span(body.data(), wanted));
    const std::uint64_t rest = size - wanted;
    // Nothing is skipped after a short read, so got + skipped is the number of body bytes present:
    // 43 of a declared 50 are counted as 40 + 3.
    const std::uint64_t skipped = got < wanted ? 0 : reader.skip(rest);
    if (got < wanted || skipped < rest) {
        throw SourceError(cut_inside(name, "fmt ", size, got + skipped));
    }
    // Tested after the body was consumed, so a chunk that is both too small and cut off is
    // reported as cut off.
    if (size < kPlainFormat) {
        throw SourceError(fmt::format("{}: the 'fmt ' chunk has {} bytes, fewer than the {} every format needs", name,
                                      size, kPlainFormat));
    }
    const ByteOrder order = header.order;
    header.formatTag = load_u16(&body[0], order);
    header.channels = load_u16(&body[2], order);
    header.sampleRate = load_u32(&body[4], order);
    header.blockAlign = load_u16(&body[12], order);
    header.bitsPerSample = load_u16(&body[14], order);
    if (header.formatTag == kWaveExtensible) {
        if (size < kExtensibleFormat) {
            throw SourceError(fmt::format("{}: the 'fmt ' chunk of WAVE_FORMAT_EXTENSIBLE has {} bytes, it needs {}",
                                          name, size, kExtensibleFormat));
        }
        const std::uint16_t extension = load_u16(&body[16], order);  // cbSize
        // The 22 bytes needed are the 40 of the whole body less the 16 plain ones and the 2 of
        // cbSize itself. cbSize is checked apart from the chunk size because the two can disagree.
        if (extension < kExtensibleFormat - kPlainFormat - 2) {
            throw SourceError(fmt::format("{}: the 'fmt ' chunk of WAVE_FORMAT_EXTENSIBLE declares an extension "
                                          "(cbSize) of {} bytes, it needs {}",
                                          name, extension, kExtensibleFormat - kPlainFormat - 2));
        }
        // The GUID takes bytes 24 to 39, the last of the 40 that the size check above guarantees.
        header.formatTag = extensible_subformat(&body[24], order);
    }
}

// Compares the tags after an extensible one was resolved, so a plain PCM chunk and an extensible
// one with the PCM subformat count as equal when their other fields agree.
bool same_format(const WavHeader& a, const WavHeader& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
           a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample;
}

// A 'fmt ' chunk after the first one (at byte `at`): the same format is
// noted and ignored, another one leaves the samples ambiguous.
void read_second_format(ByteReader& reader, std::uint32_t size, std::uint64_t at, WavHeader& header) {
    WavHeader second;
    // The byte order comes from the RIFF tag, not from 'fmt ', so it has to be handed over before
    // the second chunk is decoded. Reading into a separate header keeps the first format intact.
    second.order = header.order;
    read_format(reader, size, second);
    if (!same_format(header, second)) {
        throw SourceError(fmt::format("{}: ambiguous: a second 'fmt ' chunk at byte {} declares another format than "
                                      "the first",
                                      reader.name(), at));
    }
    header.notes.push_back(
        fmt::format("{}: a second 'fmt ' chunk at byte {}, the same as the first, is ignored", reader.name(), at));
}

}  // namespace

bool is_wav(std::span<const unsigned char> start, const std::string& name) {
    if (!has_tag(start, 0, "RIFF") && !has_tag(start, 0, "RIFX")) {
        return false;
    }
    // Only an input with a RIFF or RIFX tag gets here: three bytes have already returned false,
    // while 4 to 11 bytes with the tag throw.
    if (start.size() < kRiffHeader) {
        throw SourceError(fmt::format("{}: truncated header: {} bytes, a RIFF header needs {}", name, start.size(),
                                      kRiffHeader));
    }
    return has_tag(start, 8, "WAVE");
}

WavHeader read_wav_header(ByteReader& reader) {
    const std::string& name = reader.name();
    std::array<unsigned char, kRiffHeader> riff{};
    if (reader.fill(riff) < riff.size() || !is_wav(riff, name)) {
        throw SourceError(fmt::format("{}: truncated header: a RIFF header needs {} bytes", name, kRiffHeader));
    }
    WavHeader header;
    header.order = has_tag(riff, 0, "RIFX") ? ByteOrder::big : ByteOrder::little;
    const std::uint32_t riffSize = load_u32(&riff[4], header.order);
    // Zero and the placeholders leave riffBytes empty, which tells callers that there is no RIFF
    // size to check against.
    if (riffSize != 0 && !is_placeholder(riffSize)) {
        header.riffBytes = riffSize;
    }

    // The chunks are walked to 'data' whatever the RIFF size says, as
    // readers commonly do: a RIFF size left short by a writer does not hide
    // the samples.
    bool sawFormat = false;
    for (;;) {
        // Taken before the chunk header is read, so messages give the position of the chunk's
        // first byte.
        const std::uint64_t at = reader.position();
        std::array<unsigned char, kChunkHeader> chunk{};
        const std::size_t got = reader.fill(chunk);
        // Input that ends exactly between two chunks is not cut short; the checks after the loop
        // tell which chunk was missing.
        if (got == 0) {
            break;
        }
        if (got < chunk.size()) {
            throw SourceError(
                fmt::format("{}: truncated header: the file ends inside a chunk header at byte {}", name, at));
        }
        const std::string id = chunk_name(chunk.data());
        const std::uint32_t size = load_u32(&chunk[4], header.order);
        if (id == "data") {
            // Samples ahead of their format cannot be interpreted, so the walk stops here and ends
            // in the 'fmt ' error below.
            if (!sawFormat) {
                break;
            }
            // A size of 0 is stored as 0, so the caller can tell an empty chunk from one of
            // unknown length.
            if (!is_placeholder(size)) {
                header.dataBytes = size;
            }
            // The reader is now behind the chunk header: with a 16-byte 'fmt ' chunk and no others
            // this is 12 + 24 + 8 = 44.
            header.dataOffset = reader.position();
            return header;
        }
        if (id == "fmt " && sawFormat) {
            read_second_format(reader, size, at, header);
        } else if (id == "fmt ") {
            read_format(reader, size, header);
            sawFormat = true;
        } else {
            const std::uint64_t skipped = reader.skip(size);
            if (skipped < size) {
                throw SourceError(cut_inside(name, id, size, skipped));
            }
        }
        // The pad byte is not part of `size`; without this step the next header would be read one
        // byte early. If it is missing at the end of the input, the next fill finds nothing and
        // ends the loop.
        if (size % 2 == 1) {
            reader.skip(1);  // chunks are padded to an even length
        }
    }
    if (!sawFormat) {
        throw SourceError(
            fmt::format("{}: no 'fmt ' chunk: the header does not say how the samples are stored", name));
    }
    throw SourceError(fmt::format("{}: no 'data' chunk: the file holds no samples", name));
}

std::vector<std::string> chunks_after_data(ByteReader& reader, ByteOrder order, std::uint64_t end) {
    std::vector<std::string> notes;
    const std::string& name = reader.name();
    // Goes on only while a whole chunk header fits before `end`: with an end of 100, a position of
    // 92 is read and 93 is not.
    while (reader.position() + kChunkHeader <= end) {
        const std::uint64_t at = reader.position();
        std::array<unsigned char, kChunkHeader> chunk{};
        if (reader.fill(chunk) < chunk.size()) {
            break;
        }
        const std::string id = chunk_name(chunk.data());
        if (id == "data") {
            notes.push_back(fmt::format("{}: a second 'data' chunk at byte {} is ignored: only the first is read",
                                        name, at));
        } else if (id == "fmt ") {
            notes.push_back(fmt::format("{}: a 'fmt ' chunk after the samples, at byte {}, is ignored", name, at));
        }
        const std::uint32_t size = load_u32(&chunk[4], order);
        // Summed in 64 bits, so that a size of 0xFFFFFFFF plus its pad byte does not wrap to 0.
        const std::uint64_t padded = std::uint64_t{size} + size % 2;
        // A chunk reaching past `end` stops the walk, but the note about it has already been
        // added.
        if (reader.position() + padded > end || reader.skip(padded) < padded) {
            break;
        }
    }
    return notes;
}

}  // namespace toneprobe::sources
