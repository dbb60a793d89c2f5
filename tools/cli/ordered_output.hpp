// Standard output shared by files analysed at once (-j), in the order the
// files were given: the first unfinished file writes straight through,
// every later one into a spool of its own (a temporary file, so memory
// stays bounded), which is copied out when that file's turn comes.  The
// files' lines on standard error keep the same order: a later file's are
// held (in memory: a few lines a file) until its turn.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace toneprobe::cli {

class OrderedOutput {
public:
    explicit OrderedOutput(std::size_t slots);
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // Text that belongs to no file (before the first, after the last).
    void write_direct(std::string_view text);

    // Text of file `slot`.  Throws ToolError when standard output or the
    // spool cannot be written.
    void write(std::size_t slot, std::string_view text);

    // A line of file `slot` for standard error.
    void write_error(std::size_t slot, std::string_view line);

    // File `slot` has written everything; the files after it may go ahead.
    void finish(std::size_t slot);

    // Standard output could not be written: the first failure was thrown
    // (and reported); every write after it is dropped.
    bool failed() const;

private:
    void copy_out(std::FILE* spool);
    void write_stdout(std::string_view text);

    mutable std::mutex lock_;
    std::vector<std::FILE*> spools_;  // null until the slot first writes while not at the head
    std::vector<std::string> heldErrors_;
    std::vector<bool> finished_;
    std::size_t head_ = 0;  // the first slot not finished
    bool failed_ = false;
};

}  // namespace toneprobe::cli
