// Writing files and standard output with one-line errors that name them.
// "-" stands for standard output.
#pragma once

#include <string>
#include <string_view>

namespace toneprobe::cli {

// Writes `bytes` to `path` (or standard output for "-"), replacing the file.
// A file left half-written by a failure is removed, so a reader never finds
// a partial picture or recording.  Throws ToolError naming `what` and path.
void write_all_bytes(const std::string& path, std::string_view bytes, std::string_view what);

// A file written block by block (or standard output for "-"): removed again
// unless commit() is reached, so a failure never leaves a partial file.
class OutputFile {
public:
    OutputFile(const std::string& path, std::string_view what);  // throws ToolError
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);  // throws ToolError
    void commit();                       // closes it for good; throws ToolError

private:
    [[noreturn]] void fail(int error);

    std::string path_;
    std::string what_;
    int fd_ = -1;
    bool toStdout_ = false;
};

// True when `a` and `b` name the same existing file (the same device and
// inode, whatever the spelling).
bool same_file(const std::string& a, const std::string& b);

}  // namespace toneprobe::cli
