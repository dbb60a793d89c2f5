#include "recording_keeper.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "display_text.hpp"
#include "sha256.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// The input's extension when it is a plain one (".wav", ".flac"), so that
// the kept file opens as the input did; else none.
std::string plain_extension(const std::string& path) {
    const std::string base = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || base.size() - dot > 8) {
        return "";
    }
    std::string extension = base.substr(dot);
    for (std::size_t i = 1; i < extension.size(); ++i) {
        const char c = extension[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return "";
        }
    }
    return extension;
}

void make_directory(const std::string& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw ToolError(fmt::format("--keep-recordings {}: not a directory", display_name(dir)));
        }
        return;
    }
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        throw ToolError(fmt::format("--keep-recordings {}: cannot make the directory: {}", display_name(dir),
                                    std::strerror(errno)));
    }
}

// Copies `input` to `target`, hashing what it copies: the copy is put in
// place only when it holds the bytes named `sha256`.
void copy_checked(const std::string& input, const std::string& target, const std::string& sha256) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        throw ToolError(fmt::format("--keep-recordings: cannot read {} again", display_name(input)));
    }
    InputFiles inputs;
    inputs.add(input);
    OutputFile out(target, "--keep-recordings", inputs);
    store::Sha256 hash;
    std::string block(1 << 16, '\0');
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::string_view bytes(block.data(), static_cast<std::size_t>(in.gcount()));
        hash.add(bytes);
        out.write(bytes);
    }
    if (in.bad()) {
        throw ToolError(fmt::format("--keep-recordings: cannot read {} again", display_name(input)));
    }
    if (hash.hex() != sha256) {
        throw ToolError(
            fmt::format("--keep-recordings: {} changed while it was kept; it is not kept", display_name(input)));
    }
    out.commit();
}

// Sets `target` to DIR/<sha256><extension>, absolute; false when a file of
// that name is there already.  Kept files are named by their hash and never
// replaced, so one of the input's size is taken as holding its bytes
// without reading it again (recheck hashes it before it judges it); one of
// another size, or no plain file, holds others: throws ToolError.
bool free_target(const std::string& dir, const std::string& sha256, const std::string& extension,
                 std::uint64_t size, std::string& target) {
    make_directory(dir);
    std::error_code error;
    const std::filesystem::path where = std::filesystem::absolute(dir, error);
    target = (error ? std::filesystem::path(dir) : where) / (sha256 + extension);
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        return true;
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != size) {
        throw ToolError(fmt::format("--keep-recordings: {} does not hold the bytes its name says; it is left as it "
                                    "is and the recording is not kept",
                                    display_name(target)));
    }
    return false;
}

}  // namespace

KeptRecording keep_recording(const std::string& dir, const std::string& input, const std::string& sha256) {
    struct stat status {};
    if (::stat(input.c_str(), &status) != 0) {
        throw ToolError(fmt::format("--keep-recordings: cannot read {} again", display_name(input)));
    }
    std::string target;
    if (free_target(dir, sha256, plain_extension(input), static_cast<std::uint64_t>(status.st_size), target)) {
        copy_checked(input, target, sha256);
    }
    return {target, sha256};
}

KeptRecording keep_recording_bytes(const std::string& dir, std::string_view bytes, const std::string& extension) {
    const std::string sha256 = store::sha256_hex(bytes);
    std::string target;
    if (free_target(dir, sha256, extension, bytes.size(), target)) {
        write_all_bytes(target, bytes, "--keep-recordings", InputFiles());
    }
    return {target, sha256};
}

}  // namespace toneprobe::cli
