// One CSV cell as RFC 4180 writes it: quoted, its quotes doubled, when it
// holds a separator, a quote or a line break; as it is otherwise.
#pragma once

#include <string>

namespace toneprobe::cli {

inline std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + '"';
}

}  // namespace toneprobe::cli
