#include "byte_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "display_text.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// Names taken before one is found free: far more than runs that share a
// directory and a moment ever need.
constexpr unsigned kNameAttempts = 1000;

std::string cannot_write(const std::string& path, std::string_view what, std::string_view reason) {
    return fmt::format("{}: cannot write the {}: {}", display_name(path, true), what, reason);
}

std::string_view kind_of(mode_t mode) {
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a file of another kind";
}

// Why `path` may not be replaced, or nothing when it may: it names nothing
// yet, or a regular file that is not an input.  `replaced` receives the
// permissions of the file it would replace.
std::optional<std::string> refusal(const std::string& path, std::string_view what, const InputFiles& inputs,
                                   std::optional<mode_t>& replaced) {
    if (inputs.holds(path)) {
        return fmt::format("{} is an input; it is not overwritten", display_name(path, true));
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? std::nullopt : std::optional(cannot_write(path, what, std::strerror(errno)));
    }
    if (S_ISLNK(status.st_mode)) {
        return cannot_write(path, what, "it is a symbolic link, which is left as it is");
    }
    if (S_ISDIR(status.st_mode)) {
        return cannot_write(path, what, std::strerror(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return cannot_write(path, what, fmt::format("it is {}, not a regular file", kind_of(status.st_mode)));
    }
    // A file the tool could not write in place is not replaced either: its
    // permissions, not its directory's, say whether it may change.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return cannot_write(path, what, std::strerror(errno));
    }
    replaced = status.st_mode & 0777;
    return std::nullopt;
}

// A name beside `path` that no other file of this or another run takes:
// the process id and a count, tried until one is created.
// The temporary files not yet renamed into place, so that Ctrl-C or a kill
// that ends the tool removes them first rather than leaving them hidden
// beside their targets: a fixed table, as a signal handler may only read
// what is already there.
struct PendingFile {
    std::atomic<bool> taken{false};
    std::atomic<bool> named{false};
    std::array<char, PATH_MAX> name{};
};
std::array<PendingFile, 32> pending;

extern "C" void remove_pending_and_end(int signal) {
    for (PendingFile& file : pending) {
        if (file.named.load()) {
            ::unlink(file.name.data());
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ends of the tool that its own handlers (Ctrl-C while reading a pipe, the
// live commands') do not already take.
void remove_pending_on_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
                struct sigaction removal {};
                removal.sa_handler = remove_pending_and_end;
                sigemptyset(&removal.sa_mask);
                ::sigaction(signal, &removal, nullptr);
            }
        }
    });
}

// The slot now naming `name`, or -1 when none is free (or the name too
// long): that file is then only removed on the tool's own failures.
int hold_pending(const std::string& name) {
    remove_pending_on_signals();
    if (name.size() >= PATH_MAX) {
        return -1;
    }
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        bool free = false;
        if (pending[slot].taken.compare_exchange_strong(free, true)) {
            std::memcpy(pending[slot].name.data(), name.c_str(), name.size() + 1);
            pending[slot].named.store(true);
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void release_pending(int slot) {
    if (slot >= 0) {
        pending[static_cast<std::size_t>(slot)].named.store(false);
        pending[static_cast<std::size_t>(slot)].taken.store(false);
    }
}

int create_temporary(const std::string& path, std::string& name) {
    static std::atomic<unsigned> count{0};
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = fmt::format("{}.toneprobe-{}-{}.tmp", dir, ::getpid(), count++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void InputFiles::add(const std::string& path) {
    struct stat status {};
    const int found = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
    if (found == 0) {
        files_.push_back({status.st_dev, status.st_ino});
    }
}

bool InputFiles::holds(const std::string& path) const {
    struct stat status {};
    if (path == "-" || ::stat(path.c_str(), &status) != 0) {
        return false;
    }
    return std::any_of(files_.begin(), files_.end(), [&](const Identity& file) {
        return file.device == status.st_dev && file.inode == status.st_ino;
    });
}

OutputFile::OutputFile(const std::string& path, std::string_view what, const InputFiles& inputs)
    : path_(path), what_(what), inputs_(inputs) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    std::optional<mode_t> replaced;
    if (const std::optional<std::string> refused = refusal(path_, what_, inputs_, replaced)) {
        throw ToolError(*refused);
    }
    fd_ = create_temporary(path_, temporary_);
    if (fd_ < 0) {
        // The file itself may be writable: it is its directory that is not.
        throw ToolError(
            cannot_write(path_, what_, fmt::format("cannot create a file beside it: {}", std::strerror(errno))));
    }
    pending_ = hold_pending(temporary_);
    // A file replaced keeps its permissions.
    if (replaced && ::fchmod(fd_, *replaced) != 0) {
        abandon(cannot_write(path_, what_, std::strerror(errno)));
    }
}

OutputFile::~OutputFile() {
    if (!temporary_.empty()) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        ::unlink(temporary_.c_str());
        release_pending(pending_);
    }
}

void OutputFile::abandon(const std::string& reason) {
    if (!temporary_.empty()) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        ::unlink(temporary_.c_str());
        release_pending(pending_);
        temporary_.clear();
    }
    fd_ = -1;
    throw ToolError(reason);
}

void OutputFile::write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            abandon(cannot_write(path_, what_, std::strerror(errno)));
        }
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    if (temporary_.empty()) {
        return;  // standard output
    }
    if (::fsync(fd_) != 0) {
        abandon(cannot_write(path_, what_, std::strerror(errno)));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        abandon(cannot_write(path_, what_, std::strerror(errno)));
    }
    // Looked at again: the path may have changed while the file was written.
    std::optional<mode_t> replaced;
    if (const std::optional<std::string> refused = refusal(path_, what_, inputs_, replaced)) {
        abandon(*refused);
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        abandon(cannot_write(path_, what_, std::strerror(errno)));
    }
    release_pending(pending_);
    temporary_.clear();
}

void write_all_bytes(const std::string& path, std::string_view bytes, std::string_view what,
                     const InputFiles& inputs) {
    OutputFile file(path, what, inputs);
    file.write(bytes);
    file.commit();
}

std::string write_new_file(const std::string& dir, const std::string& stem, const std::string& extension,
                           std::string_view bytes, std::string_view what) {
    for (unsigned attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const std::string name =
            fmt::format("{}{}{}", stem, attempt == 1 ? std::string() : fmt::format("-{}", attempt), extension);
        const std::string path = (std::filesystem::path(dir) / name).string();
        // The name is held by an empty file of ours, created exclusively,
        // which the complete file then replaces.
        const int held = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (held < 0) {
            if (errno == EEXIST) {
                continue;
            }
            throw ToolError(cannot_write(path, what, std::strerror(errno)));
        }
        ::close(held);
        try {
            write_all_bytes(path, bytes, what, InputFiles{});
        } catch (const ToolError&) {
            ::unlink(path.c_str());
            throw;
        }
        return path;
    }
    throw ToolError(fmt::format("{}: cannot write the {}: {}{} and the {} names after it are taken",
                                display_name(dir, true), what, stem, extension, kNameAttempts - 1));
}

}  // namespace toneprobe::cli
