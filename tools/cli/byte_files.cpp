#include "byte_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

std::string system_reason(int error) { return std::strerror(error); }

// Closes a descriptor that this file opened (never stdin or stdout).
struct OwnedDescriptor {
    int fd = -1;
    bool owned = false;
    ~OwnedDescriptor() {
        if (owned && fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

std::string display_name(const std::string& path, bool output) {
    if (path == "-") {
        return output ? "standard output" : "standard input";
    }
    return path;
}

std::vector<unsigned char> read_all_bytes(const std::string& path) {
    const std::string name = display_name(path);
    OwnedDescriptor input;
    if (path == "-") {
        input.fd = STDIN_FILENO;
    } else {
        input.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        input.owned = true;
        if (input.fd < 0) {
            throw ToolError(fmt::format("{}: cannot open: {}", name, system_reason(errno)));
        }
    }
    struct stat status {};
    if (::fstat(input.fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        throw ToolError(fmt::format("{}: is a directory, not an audio file", name));
    }

    std::vector<unsigned char> bytes;
    unsigned char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(input.fd, block, sizeof block);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError(fmt::format("{}: cannot read: {}", name, system_reason(errno)));
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

void write_all_bytes(const std::string& path, std::string_view bytes, std::string_view what) {
    const bool toStdout = path == "-";
    const std::string name = display_name(path, true);
    OwnedDescriptor output;
    if (toStdout) {
        output.fd = STDOUT_FILENO;
    } else {
        output.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        output.owned = true;
        if (output.fd < 0) {
            throw ToolError(fmt::format("{}: cannot write the {}: {}", name, what, system_reason(errno)));
        }
    }

    auto fail = [&](int error) {
        if (!toStdout) {
            ::close(output.fd);
            output.owned = false;
            ::unlink(path.c_str());
        }
        throw ToolError(fmt::format("{}: cannot write the {}: {}", name, what, system_reason(error)));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(output.fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    if (!toStdout) {
        output.owned = false;
        if (::close(output.fd) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            throw ToolError(fmt::format("{}: cannot write the {}: {}", name, what, system_reason(error)));
        }
    }
}

}  // namespace toneprobe::cli
