/*
 * Passes text through escape_name first and then replaces the markup characters in a single pass,
 * so an ampersand that begins a reference written here is not escaped again.
 */
#include "html_report_text.hpp"

#include "display_text.hpp"

namespace toneprobe::cli {

std::string escape_html(std::string_view text) {
    std::string escaped;
    for (const char c : escape_name(text)) {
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

}  // namespace toneprobe::cli
