// Bytes from a file descriptor, read as they are needed: a regular file,
// a pipe, a character device or standard input.  Reads follow read(2): a
// pipe yields what has arrived, so a reader that wants at least one sample
// frame need not wait for a full block.  Errors are SourceErrors naming the
// input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace toneprobe::sources {

// Sees each piece of bytes as it is read from the input, with its offset
// from where reading started: in order for an input read straight through,
// with gaps or repeats where a reader skips or seeks.
using ByteTap = std::function<void(std::uint64_t offset, std::span<const unsigned char> bytes)>;

class ByteReader {
public:
    // Opens `path` ("-": standard input, which is not closed afterwards).
    // Throws SourceError when it cannot be opened or is a directory.
    static std::unique_ptr<ByteReader> open(const std::string& path, const std::string& name);

    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    const std::string& name() const { return name_; }

    // A regular file: its size is known and skips and seeks move the offset
    // instead of reading.  Pipes and devices are read strictly forward.
    bool seekable() const { return size_.has_value(); }
    // The file's size in bytes from where reading started (regular files).
    std::optional<std::uint64_t> size() const { return size_; }
    // Bytes consumed since the start.
    std::uint64_t position() const { return position_; }

    // The next bytes without consuming them: up to `count`, fewer only at
    // the end of the input.  Valid until the next call.
    std::span<const unsigned char> peek(std::size_t count);

    // At least one byte unless the input has ended (then 0): whatever one
    // read(2) gives.  Blocks until a byte or the end is there.
    std::size_t read_some(std::span<unsigned char> out);

    // Reads until `out` is full or the input ends; returns the bytes read.
    std::size_t fill(std::span<unsigned char> out);

    // Passes over `count` bytes; returns how many there were (fewer only at
    // the end of the input).
    std::uint64_t skip(std::uint64_t count);

    // Moves to `position` bytes from the start (seekable inputs only).
    void seek(std::uint64_t position);

    // Every read from now on is also shown to `tap`.
    void set_tap(ByteTap tap) { tap_ = std::move(tap); }

private:
    ByteReader(int fd, bool owned, std::string name);
    std::size_t read_descriptor(unsigned char* out, std::size_t count);

    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::optional<std::uint64_t> size_;
    std::uint64_t start_ = 0;  // the descriptor's offset where reading started
    std::uint64_t position_ = 0;
    std::vector<unsigned char> peeked_;  // read from the descriptor, not yet consumed
    std::uint64_t readAt_ = 0;           // where the descriptor's next read starts, from `start_`
    ByteTap tap_;
};

}  // namespace toneprobe::sources
