/*
 * Names a path for display: "-" as the standard stream `output` selects, others escaped.
 */
#include "display_text.hpp"

namespace toneprobe::cli {

std::string display_name(const std::string& path, bool output) {
    if (path == "-") {
        return output ? "standard output" : "standard input";
    }
    return escape_name(path);
}

}  // namespace toneprobe::cli
