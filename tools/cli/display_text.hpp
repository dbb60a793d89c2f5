// Turning names the user gave (file paths, which may hold any bytes) into
// text every output format can carry: valid UTF-8 without control
// characters, so JSON never fails on them and SVG stays valid XML.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::cli {

// Bytes that are not part of valid UTF-8, and control characters, become
// \xNN; a backslash becomes \\ so that the escape cannot be mistaken for
// the bytes it stands for.  Valid UTF-8 text passes unchanged.
std::string escape_name(std::string_view bytes);

// How the tool refers to a path in messages: "standard input" (or "standard
// output") for "-", the escaped path otherwise.
std::string display_name(const std::string& path, bool output = false);

}  // namespace toneprobe::cli
