/*
 * Checks a WAVE file's declared sizes against the bytes present, before decoding. It identifies
 * the container, walks the chunks from byte 12 while noting the format and data chunks, and
 * finally compares the outer RIFF size. Other content returns early with isWave false, while
 * damaged headers end in a ToolError.
 */
#include "wave_layout.hpp"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr std::size_t kRiffHeader = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeader = 8;  // id, size

// Does no bounds check; the caller must ensure four bytes exist at `at`. Bytes 24 00 00 00 (hex)
// read as 36 in little-endian order and as 0x24000000 in big-endian.
std::uint32_t read_u32(std::span<const unsigned char> bytes, std::size_t at, bool bigEndian) {
    const unsigned char* p = bytes.data() + at;
    if (bigEndian) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

bool has_tag(std::span<const unsigned char> bytes, std::size_t at, std::string_view tag) {
    // The length test comes first so memcmp cannot read past the end; empty input simply matches
    // no tag.
    return bytes.size() >= at + tag.size() && std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

// A chunk id as text for messages; ids are four printable characters.
std::string chunk_name(std::span<const unsigned char> bytes, std::size_t at) {
    std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
    for (char& c : id) {
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return id;
}

}  // namespace

WaveLayout check_wave_layout(std::span<const unsigned char> bytes, const std::string& name) {
    const bool little = has_tag(bytes, 0, "RIFF");
    const bool big = has_tag(bytes, 0, "RIFX");
    if (!little && !big) {
        return {};
    }
    if (bytes.size() < kRiffHeader) {
        throw ToolError(fmt::format("{}: truncated header: {} bytes, a RIFF header needs {}", name,
                                    bytes.size(), kRiffHeader));
    }
    if (!has_tag(bytes, 8, "WAVE")) {
        return {};
    }

    const std::uint64_t fileSize = bytes.size();
    WaveLayout layout{.isWave = true, .dataBytes = std::nullopt};
    bool sawFormat = false;
    std::uint64_t at = kRiffHeader;
    while (at < fileSize) {
        if (at + kChunkHeader > fileSize) {
            // A pad byte or a few stray bytes after the last chunk are
            // harmless once the samples have been found.
            if (sawFormat && layout.dataBytes) {
                break;
            }
            throw ToolError(fmt::format("{}: truncated header: the file ends inside a chunk header at byte {}",
                                        name, at));
        }
        const std::string id = chunk_name(bytes, at);
        const std::uint32_t size = read_u32(bytes, at + 4, big);
        const std::uint64_t available = fileSize - at - kChunkHeader;
        if (id == "data") {
            // Recorded before the size check below, so a cut data chunk gets the "sizes exceed"
            // message rather than "truncated header". If there are several data chunks, the last
            // one's size is kept.
            layout.dataBytes = size == kUnknownSize ? available : size;
        }
        if (id == "fmt ") {
            sawFormat = true;
        }
        if (size > available && !(id == "data" && size == kUnknownSize)) {
            if (!layout.dataBytes) {
                throw ToolError(fmt::format("{}: truncated header: the file ends inside the '{}' chunk, "
                                            "which declares {} bytes and has {}",
                                            name, id, size, available));
            }
            throw ToolError(fmt::format(
                "{}: header sizes exceed the file: the '{}' chunk declares {} bytes, only {} follow", name, id,
                size, available));
        }
        // An unknown size leaves no way to locate a following chunk, so the walk stops. The format
        // chunk must therefore come before such a data chunk, or the check after the loop throws.
        if (id == "data" && size == kUnknownSize) {
            break;
        }
        // The pad byte is not part of the declared size: a 5-byte chunk advances 8 + 5 + 1 = 14.
        // If the last chunk lacks its pad byte, `at` lands one past the file size and the loop
        // still ends normally.
        at += kChunkHeader + size + (size & 1u);  // chunks are padded to an even length
    }
    if (!sawFormat) {
        throw ToolError(fmt::format("{}: no 'fmt ' chunk: the header does not say how the samples are stored", name));
    }
    if (!layout.dataBytes) {
        throw ToolError(fmt::format("{}: no 'data' chunk: the file holds no samples", name));
    }
    // Checked last: a file cut short inside its header is reported as such
    // above, with the chunk that was cut.
    const std::uint32_t riffSize = read_u32(bytes, 4, big);
    // The RIFF size excludes its own 8-byte tag and size field. In a 244-byte file 236 is the
    // largest accepted value, apart from the unknown marker; 237 throws. Zero is let through as
    // undeclared, and a size smaller than the file is accepted too. The addition is done in 64
    // bits so that it cannot wrap.
    if (riffSize != kUnknownSize && riffSize != 0 && kChunkHeader + std::uint64_t{riffSize} > fileSize) {
        throw ToolError(fmt::format(
            "{}: header sizes exceed the file: the RIFF header declares {} bytes, the file has {} after it",
            name, riffSize, fileSize - kChunkHeader));
    }

    return layout;
}

}  // namespace toneprobe::cli
