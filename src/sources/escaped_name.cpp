/*
 * Copies a name one UTF-8 sequence at a time, writing what cannot stay as hex escapes;
 * utf8_sequence() measures each sequence, and escape_name() copies or escapes it.
 */
#include "escaped_name.hpp"

#include <fmt/format.h>

namespace toneprobe::sources {
namespace {

// The length of the valid UTF-8 sequence starting at text[at], or 0 when
// the bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Bounds for the second byte, the only one whose range depends on the lead.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads 0xC0 and 0xC1 are left out, as they could only encode values below 0x80.
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0, a second byte below 0xA0 would be overlong; after 0xED, one above 0x9F would
        // be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end stays within
    // the text.
    if (at + length > text.size()) {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string escape_name(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = utf8_sequence(bytes, at);
        if (c == '\\') {
            out += "\\\\";
            at += 1;
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02X}", c);
            // Moves one byte only, so that what follows a broken lead is judged afresh: E2 41
            // becomes \xE2 and then A.
            at += 1;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace toneprobe::sources
