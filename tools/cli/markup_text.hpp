// Text as it goes into the tool's HTML and SVG: every string passes through
// one of these, so a serial that reads `<script>` is shown as those
// characters and never becomes markup.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::cli {

// & < > " ' as character references: safe as element text and inside a
// quoted attribute value, in HTML and in XML alike.  For text already made
// fit to show (display_name's names, the tool's own messages).
std::string markup_references(std::string_view text);

// A string from outside (a stored serial, station or file name): first as
// the tool's messages show names (bytes that are not valid UTF-8 and control
// characters as \xNN, a backslash as \\), then markup_references.
std::string escape_markup(std::string_view text);

}  // namespace toneprobe::cli
