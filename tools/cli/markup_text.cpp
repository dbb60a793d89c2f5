/*
 * Escapes text in a single pass over its bytes, so the & of an inserted reference is not escaped
 * again and multi-byte UTF-8 goes through unchanged.
 */
#include "markup_text.hpp"

#include "display_text.hpp"

namespace toneprobe::cli {

std::string markup_references(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string escape_markup(std::string_view text) {
    // The references come last, so they also cover whatever escape_name puts in.
    return markup_references(escape_name(text));
}

}  // namespace toneprobe::cli
