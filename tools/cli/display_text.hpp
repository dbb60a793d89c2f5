// Turning names the user gave (file paths, which may hold any bytes) into
// text every output format can carry: valid UTF-8 without control
// characters, so JSON never fails on them and SVG stays valid XML.
#pragma once

#include <string>
#include <string_view>

#include "escaped_name.hpp"

namespace toneprobe::cli {

using sources::escape_name;

// How the tool refers to a path in messages: "standard input" (or "standard
// output") for "-", the escaped path otherwise.
std::string display_name(const std::string& path, bool output = false);

}  // namespace toneprobe::cli
