// Inputs the tests make: files in a temporary directory, bytes in a pipe,
// and a source read to its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sample_source.hpp"

namespace toneprobe::sources::test {

using Bytes = std::vector<unsigned char>;

// A directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `bytes` to a file called `name` in the directory; returns its path.
    std::string write(const std::string& name, std::span<const unsigned char> bytes) const;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Both ends of a pipe.  The source opens its own descriptor of the read end
// by path; the test then closes this one, so that the writer sees EPIPE
// once the source is gone.  SIGPIPE is ignored for the whole test program.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    std::string read_path() const;  // /dev/fd/N of the read end
    int read_fd() const { return readFd_; }
    void close_read();
    // Writes all of `bytes`; false when the reader has gone (EPIPE).
    bool write(std::span<const unsigned char> bytes) const;
    void close_write();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

// Writes `first` into `pipe` from a thread, then `rest`, and closes the
// write end.  With waitForRelease it waits between the two until release()
// is called, or gives up after kPatience: a reader that waits for the end
// of the stream then finds closed() true and fails its test instead of
// hanging it.
class PipeWriter {
public:
    static constexpr std::chrono::seconds kPatience{10};

    PipeWriter(Pipe& pipe, Bytes first, Bytes rest, bool waitForRelease);
    ~PipeWriter();  // closes the read end (so that a write in progress fails), releases and joins
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    void release();
    bool closed() const { return closed_; }

private:
    Pipe& pipe_;
    std::promise<void> released_;
    std::atomic<bool> releasing_{false};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

// Standard input replaced by `fd` while the object lives.
class StdinFrom {
public:
    explicit StdinFrom(int fd);
    ~StdinFrom();
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_ = -1;
};

struct ReadAll {
    std::vector<std::int16_t> samples;  // interleaved
    std::vector<std::string> notes;
    std::uint64_t clipped = 0;
    std::vector<std::size_t> invalid;  // indices in `samples` the source marked as having no value
};

// Reads `source` to its end in blocks of `blockFrames` frames.
ReadAll read_all(SampleSource& source, std::size_t blockFrames = 1000);

// Opens and reads `path` to the end; the SourceError's message when either
// fails.
struct Outcome {
    std::optional<std::string> error;
    StreamInfo info;
    ReadAll read;
};
Outcome open_and_read(const std::string& path, const std::string& name, const OpenOptions& options);

// The same from the read end of `pipe`, which is closed once the source has
// opened it (or failed to), so that its writer sees EPIPE when the source
// stops reading.
Outcome open_and_read(Pipe& pipe, const std::string& name, const OpenOptions& options);

}  // namespace toneprobe::sources::test
