// Whole-file reads and writes with one-line errors that name the file.
// "-" stands for standard input or standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace toneprobe::cli {

// How the tool refers to a path in messages: standard input or output for
// "-", the path as given otherwise.
std::string display_name(const std::string& path, bool output = false);

// Reads all of `path` (or standard input for "-"); throws ToolError when it
// cannot be opened or read, or is a directory.
std::vector<unsigned char> read_all_bytes(const std::string& path);

// Writes `bytes` to `path` (or standard output for "-"), replacing the file.
// A file left half-written by a failure is removed, so a reader never finds
// a partial picture or recording.  Throws ToolError naming `what` and path.
void write_all_bytes(const std::string& path, std::string_view bytes, std::string_view what);

inline void write_all_bytes(const std::string& path, const std::vector<unsigned char>& bytes,
                            std::string_view what) {
    write_all_bytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), what);
}

}  // namespace toneprobe::cli
