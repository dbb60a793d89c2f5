/*
 * Serves a descriptor as a forward stream of bytes with lookahead. peek() reads ahead into a
 * buffer, which read_some() drains before it turns to the descriptor again; fill() and, on pipes,
 * skip() loop over read_some(). read(2) is called in read_descriptor() alone, so retries, errors
 * and the tap are handled there. position_ counts the bytes handed out and readAt_ those taken
 * from the descriptor; they differ by what the buffer holds, until seek() empties it and makes
 * them equal.
 */
#include "byte_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "sample_source.hpp"

namespace toneprobe::sources {

std::unique_ptr<ByteReader> ByteReader::open(const std::string& path, const std::string& name) {
    if (path == "-") {
        return std::unique_ptr<ByteReader>(new ByteReader(STDIN_FILENO, false, name));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw SourceError(fmt::format("{}: cannot open: {}", name, std::strerror(errno)));
    }
    return std::unique_ptr<ByteReader>(new ByteReader(fd, true, name));
}

ByteReader::ByteReader(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name)) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        // close() may overwrite errno, so it is saved first. The destructor does not run when a
        // constructor throws, so an owned descriptor has to be closed here.
        const int error = errno;
        if (owned_) {
            ::close(fd_);
        }
        throw SourceError(fmt::format("{}: cannot read: {}", name_, std::strerror(error)));
    }
    if (S_ISDIR(status.st_mode)) {
        if (owned_) {
            ::close(fd_);
        }
        throw SourceError(fmt::format("{}: is a directory, not an audio file", name_));
    }
    // Only a regular file gets a size_, and that is what makes seekable() true.
    if (S_ISREG(status.st_mode)) {
        // Standard input redirected from a file may start past its
        // beginning; the input is what follows.
        const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
        start_ = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
        const auto total = static_cast<std::uint64_t>(status.st_size);
        // With 100 bytes of a 1000-byte file already read, start_ is 100 and size_ 900. An offset
        // past the end gives 0 instead of wrapping around.
        size_ = total > start_ ? total - start_ : 0;
    }
}

ByteReader::~ByteReader() {
    if (owned_) {
        ::close(fd_);
    }
}

std::size_t ByteReader::read_descriptor(unsigned char* out, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd_, out, count);
        if (got >= 0) {
            const auto size = static_cast<std::size_t>(got);
            // Peeked bytes reach the tap when they are read ahead, and not again when they are
            // consumed.
            if (tap_ && size > 0) {
                tap_(readAt_, std::span<const unsigned char>(out, size));
            }
            readAt_ += size;
            return size;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor left non-blocking by whoever started us: wait
            // for bytes as a blocking read would.
            pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
            ::poll(&wait, 1, -1);
            // The result of poll() is not needed: the next read() gives the bytes, the end or the
            // error.
            continue;
        }
        throw SourceError(fmt::format("{}: cannot read: {}", name_, std::strerror(errno)));
    }
}

std::span<const unsigned char> ByteReader::peek(std::size_t count) {
    while (peeked_.size() < count) {
        const std::size_t had = peeked_.size();
        // Grown to make room for the read, then cut back to what arrived, since a pipe may deliver
        // less than asked.
        peeked_.resize(count);
        const std::size_t got = read_descriptor(peeked_.data() + had, count - had);
        peeked_.resize(had + got);
        if (got == 0) {
            break;
        }
    }
    // An earlier, larger peek may have left more than `count` bytes.
    return {peeked_.data(), std::min(count, peeked_.size())};
}

std::size_t ByteReader::read_some(std::span<unsigned char> out) {
    if (out.empty()) {
        return 0;
    }
    std::size_t got = 0;
    // Buffered bytes are returned on their own, even when `out` has room for more, so the call
    // does not block while it has something to give.
    if (!peeked_.empty()) {
        got = std::min(out.size(), peeked_.size());
        std::memcpy(out.data(), peeked_.data(), got);
        peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(got));
    } else {
        got = read_descriptor(out.data(), out.size());
    }
    position_ += got;
    return got;
}

std::size_t ByteReader::fill(std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t got = read_some(out.subspan(done));
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::uint64_t ByteReader::skip(std::uint64_t count) {
    if (seekable()) {
        const std::uint64_t end = *size_;
        // Stops at the end: at position 900 of 1000, skipping 200 moves to 1000 and returns 100.
        const std::uint64_t target = position_ + std::min(count, end > position_ ? end - position_ : 0);
        const std::uint64_t skipped = target - position_;
        seek(target);
        return skipped;
    }
    unsigned char discard[1 << 14];
    std::uint64_t done = 0;
    while (done < count) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof discard, count - done));
        const std::size_t got = read_some(std::span(discard, piece));
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

void ByteReader::seek(std::uint64_t position) {
    if (::lseek(fd_, static_cast<off_t>(start_ + position), SEEK_SET) < 0) {
        throw SourceError(fmt::format("{}: cannot seek: {}", name_, std::strerror(errno)));
    }
    // Reached only once lseek() has succeeded, so a failed seek leaves the buffer and both offsets
    // as they were.
    peeked_.clear();
    position_ = position;
    readAt_ = position;
}

}  // namespace toneprobe::sources
