// Names the user gave (file paths, which may hold any bytes) as text every
// output can carry: valid UTF-8 without control characters, so JSON never
// fails on them, SVG stays valid XML and Python gets a str.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::sources {

// Bytes that are not part of valid UTF-8, and control characters, become
// \xNN; a backslash becomes \\ so that the escape cannot be mistaken for
// the bytes it stands for.  Valid UTF-8 text passes unchanged.
std::string escape_name(std::string_view bytes);

}  // namespace toneprobe::sources
