#include "byte_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "display_text.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

OutputFile::OutputFile(const std::string& path, std::string_view what)
    : path_(path), what_(what), toStdout_(path == "-") {
    if (toStdout_) {
        fd_ = STDOUT_FILENO;
        return;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw ToolError(
            fmt::format("{}: cannot write the {}: {}", display_name(path, true), what_, std::strerror(errno)));
    }
}

OutputFile::~OutputFile() {
    if (!toStdout_ && fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

void OutputFile::fail(int error) {
    if (!toStdout_ && fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
    }
    throw ToolError(fmt::format("{}: cannot write the {}: {}", display_name(path_, true), what_, std::strerror(error)));
}

void OutputFile::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    if (toStdout_) {
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        throw ToolError(
            fmt::format("{}: cannot write the {}: {}", display_name(path_, true), what_, std::strerror(error)));
    }
}

void write_all_bytes(const std::string& path, std::string_view bytes, std::string_view what) {
    OutputFile file(path, what);
    file.write(bytes);
    file.commit();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace toneprobe::cli
