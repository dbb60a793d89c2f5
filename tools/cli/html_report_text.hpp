// Text as it goes into the report's HTML and SVG: every stored string
// passes through escape_html, so a serial that reads `<script>` is shown as
// those characters and never becomes markup.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::cli {

// The text as the tool's messages show names (bytes that are not valid
// UTF-8 and control characters as \xNN, a backslash as \\), then & < > " '
// as character references: safe as element text and inside a quoted
// attribute value.
std::string escape_html(std::string_view text);

}  // namespace toneprobe::cli
