// The tool's version is the library's: one number for both.
#pragma once

#include <string>

#include <fmt/format.h>

#include "toneprobe.h"

namespace toneprobe::cli {

inline std::string version_string() {
    return fmt::format("{}.{}.{}", TONEPROBE_VERSION_MAJOR, TONEPROBE_VERSION_MINOR, TONEPROBE_VERSION_PATCH);
}

}  // namespace toneprobe::cli
