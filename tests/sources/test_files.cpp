/*
 * Makes the inputs the tests read and collects what comes out of them. Temporary files, pipe ends
 * and the replaced standard input are each tied to an object whose destructor undoes them. A
 * PipeWriter feeds a Pipe from its own thread, so the Pipe must outlive it. The open_and_read
 * functions turn a SourceError into a message in the Outcome; other exceptions pass through to the
 * test.
 */
#include "test_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <stdexcept>

namespace toneprobe::sources::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "toneprobe-sources-XXXXXX").string();
    // mkdtemp puts the name it chose over the X's, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::write(const std::string& name, std::span<const unsigned char> bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file);
    }
    return file;
}

Pipe::Pipe() {
    // With the signal ignored, writing to a pipe without readers fails with EPIPE and does not end
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
}

Pipe::~Pipe() {
    close_read();
    close_write();
}

std::string Pipe::read_path() const { return "/dev/fd/" + std::to_string(readFd_); }

void Pipe::close_read() {
    if (readFd_ >= 0) {
        ::close(readFd_);
        // The -1 makes a second call do nothing; otherwise it could close a descriptor that has
        // since been given the same number.
        readFd_ = -1;
    }
}

void Pipe::close_write() {
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
}

bool Pipe::write(std::span<const unsigned char> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(writeFd_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The system may take only part of the bytes, so the next round goes on from there.
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// thread_ is declared last in the class, so the promise and flags exist before the thread uses
// them.
PipeWriter::PipeWriter(Pipe& pipe, Bytes first, Bytes rest, bool waitForRelease)
    : pipe_(pipe),
      thread_([this, &pipe, first = std::move(first), rest = std::move(rest), waitForRelease] {
          pipe.write(first);
          if (waitForRelease) {
              released_.get_future().wait_for(kPatience);
          }
          pipe.write(rest);
          // Set before the write end closes, so a reader that has seen the end of the stream also
          // finds closed() true.
          closed_ = true;
          pipe.close_write();
      }) {}

PipeWriter::~PipeWriter() {
    // Closing the read end fails a blocked write and release() ends the wait; without both, join()
    // could hang.
    pipe_.close_read();
    release();
    thread_.join();
}

void PipeWriter::release() {
    // A promise can be set only once, and the destructor calls this again after a test has.
    if (!releasing_.exchange(true)) {
        released_.set_value();
    }
}

StdinFrom::StdinFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }

StdinFrom::~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
}

ReadAll read_all(SampleSource& source, std::size_t blockFrames) {
    ReadAll result;
    const unsigned channels = source.info().channels;
    std::vector<std::int16_t> block(blockFrames * channels);
    for (;;) {
        const std::size_t frames = source.read(block);
        if (frames == 0) {
            break;
        }
        for (const std::size_t at : source.invalid_in_block()) {
            // The marks count from the block's start, so the samples already held are added before
            // this block is appended: mark 5 after 3000 samples becomes 3005.
            result.invalid.push_back(result.samples.size() + at);
        }
        result.samples.insert(result.samples.end(), block.begin(),
                              block.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
    result.notes = source.notes();
    result.clipped = source.clipped_by_conversion();
    if (source.invalid_samples() != result.invalid.size()) {
        throw std::logic_error("the source's count of invalid samples differs from the ones it marked");
    }
    return result;
}

Outcome open_and_read(const std::string& path, const std::string& name, const OpenOptions& options) {
    Outcome outcome;
    try {
        const std::unique_ptr<SampleSource> source = open_source(path, name, options);
        outcome.info = source->info();
        // If reading fails midway, the info stays but the samples read so far are dropped.
        outcome.read = read_all(*source);
    } catch (const SourceError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

Outcome open_and_read(Pipe& pipe, const std::string& name, const OpenOptions& options) {
    Outcome outcome;
    try {
        const std::unique_ptr<SampleSource> source = open_source(pipe.read_path(), name, options);
        pipe.close_read();
        outcome.info = source->info();
        outcome.read = read_all(*source);
    } catch (const SourceError& error) {
        outcome.error = error.what();
    }
    // Needed when opening threw; after a successful opening it does nothing.
    pipe.close_read();
    return outcome;
}

}  // namespace toneprobe::sources::test
