/*
 * Puts the output of concurrent jobs in slot order. head_ marks the slot whose text goes straight
 * out; later slots' text goes to their spools and their error lines to strings, until finish moves
 * head_ on and releases them. One mutex guards this state, and the private helpers expect it to be
 * held already.
 */
#include "ordered_output.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "diagnostics.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

OrderedOutput::OrderedOutput(std::size_t slots)
    : spools_(slots, nullptr), heldErrors_(slots), finished_(slots, false) {}

OrderedOutput::~OrderedOutput() {
    // Only a run cut short leaves lines held; they are still said.
    for (const std::string& lines : heldErrors_) {
        write_error_line(lines);
    }
    for (std::FILE* spool : spools_) {
        if (spool != nullptr) {
            std::fclose(spool);
        }
    }
}

void OrderedOutput::write_stdout(std::string_view text) {
    if (failed_) {
        return;
    }
    try {
        write_all_bytes("-", text, "report", InputFiles{});
    } catch (const ToolError&) {
        // Set before the rethrow, so that the first failure is the one raised and later writers
        // return at once.
        failed_ = true;
        throw;
    }
}

bool OrderedOutput::failed() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return failed_;
}

void OrderedOutput::write_direct(std::string_view text) {
    const std::lock_guard<std::mutex> hold(lock_);
    write_stdout(text);
}

void OrderedOutput::write(std::size_t slot, std::string_view text) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (slot == head_) {
        write_stdout(text);
        return;
    }
    // A reference, so that a new file stays in spools_ for the slot's next write and for whoever
    // closes it.
    std::FILE*& spool = spools_[slot];
    if (spool == nullptr) {
        spool = std::tmpfile();
        if (spool == nullptr) {
            throw ToolError(fmt::format("cannot make a temporary file for the report: {}", std::strerror(errno)));
        }
    }
    if (std::fwrite(text.data(), 1, text.size(), spool) != text.size()) {
        throw ToolError(fmt::format("cannot write the report's temporary file: {}", std::strerror(errno)));
    }
}

void OrderedOutput::write_error(std::size_t slot, std::string_view line) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Unlike text, a line from a slot behind the head also goes straight out, since its turn has
    // passed.
    if (slot <= head_) {
        write_error_line(line);
    } else {
        heldErrors_[slot].append(line);
    }
}

void OrderedOutput::copy_out(std::FILE* spool) {
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        throw ToolError(fmt::format("cannot read back the report's temporary file: {}", std::strerror(errno)));
    }
    char block[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, spool);
        if (got > 0) {
            write_stdout(std::string_view(block, got));
        }
        // A short read means end of file or an error. A spool of exactly 65536 bytes takes a
        // second read, which returns 0.
        if (got < sizeof block) {
            if (std::ferror(spool)) {
                throw ToolError("cannot read back the report's temporary file");
            }
            return;
        }
    }
}

void OrderedOutput::finish(std::size_t slot) {
    const std::lock_guard<std::mutex> hold(lock_);
    finished_[slot] = true;
    // Each slot that now comes to the head catches up with what it spooled;
    // one still running then writes straight through.
    while (head_ < finished_.size() && finished_[head_]) {
        // With three slots, if 1 finishes first, head_ stays 0 and nothing moves. When 0 finishes,
        // head_ becomes 1 and that spool is copied; 1 is finished too, so head_ goes on to 2,
        // whose spool so far is copied, and the loop stops there.
        ++head_;
        if (head_ < heldErrors_.size() && !heldErrors_[head_].empty()) {
            write_error_line(heldErrors_[head_]);
            heldErrors_[head_].clear();
        }
        if (head_ < spools_.size() && spools_[head_] != nullptr) {
            copy_out(spools_[head_]);
            std::fclose(spools_[head_]);
            spools_[head_] = nullptr;
        }
    }
}

}  // namespace toneprobe::cli
