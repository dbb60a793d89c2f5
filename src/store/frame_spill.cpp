/*
 * Keeps frames in a temporary file and plays them back in the order they were added. append writes
 * records at the offset bytes_ and moves bytes_ and count_ on only when all of them are written;
 * for_each reads exactly count_ records, so leftovers of a failed append are not seen.
 * for_each_frame and frame_count join a run's spilled frames with those in its vector, the spilled
 * ones first. Records are written in the host's own struct layout.
 */
#include "frame_spill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "store.hpp"

namespace toneprobe::store {
namespace {

// A frame as the file holds it: its channel, index, start (its bits),
// verdict, then its reasons and its record, each after its length.
struct FixedPart {
    // The four 64-bit fields come before the two 32-bit ones, which leaves no gap between fields.
    // The two sizes tell the reader how many bytes of text follow.
    std::uint64_t index;
    std::uint64_t startBits;
    std::uint64_t reasonsSize;
    std::uint64_t recordSize;
    std::uint32_t channel;
    std::uint32_t passed;
};

// Takes the cause from errno, so it must be called before another call can change it. An errno of
// 0 stands for a file that ended without a system error.
[[noreturn]] void fail(const char* doing) {
    throw StoreError(fmt::format("the run's frames could not be {} a temporary file: {}", doing,
                                 errno != 0 ? std::strerror(errno) : "it ends early"));
}

}  // namespace

FrameSpill::FrameSpill() {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    // The name is a string that can be changed, because mkostemp writes over the six X's in place.
    std::string name = ((error ? std::filesystem::path("/tmp") : dir) / "toneprobe-frames-XXXXXX").string();
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
        fail("kept in");
    }
    ::unlink(name.c_str());
}

FrameSpill::~FrameSpill() { ::close(descriptor_); }

void FrameSpill::append(std::span<const FrameRecord> frames) {
    std::string bytes;
    for (const FrameRecord& frame : frames) {
        FixedPart fixed{frame.index, 0, frame.reasons.size(), frame.record.size(), frame.channel, frame.passed ? 1U : 0U};
        // Copies the bits of the double, so the start time comes back exactly, with no rounding
        // through text.
        std::memcpy(&fixed.startBits, &frame.startSeconds, sizeof fixed.startBits);
        bytes.append(reinterpret_cast<const char*>(&fixed), sizeof fixed);
        bytes += frame.reasons;
        bytes += frame.record;
    }
    // Written at the end of the last whole append, nothing buffered: one
    // cut short by a failure is written over by the next.
    for (std::size_t done = 0; done < bytes.size();) {
        // pwrite may take only part of the bytes: if 60 of 100 are written, the next turn writes
        // 40 at bytes_ + 60. A call interrupted by a signal is repeated.
        const ssize_t wrote = ::pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(bytes_ + done));
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote == 0 || errno != EINTR) {
            fail("written to");
        }
    }
    // Reached only after a complete write; a throw above leaves both counters describing the
    // earlier appends.
    bytes_ += bytes.size();
    count_ += frames.size();
}

void FrameSpill::for_each(const std::function<void(const FrameRecord&)>& use) const {
    // Read through a descriptor of its own, from the start, every time.
    const int copy = ::dup(descriptor_);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(copy < 0 ? nullptr : ::fdopen(copy, "rb"), std::fclose);
    if (file == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        fail("read back from");
    }
    // Cleared so that a read that merely runs out of data is reported as ending early, not with an
    // older error.
    errno = 0;
    if (::fseeko(file.get(), 0, SEEK_SET) != 0) {
        fail("read back from");
    }
    // One record is reused for all frames, so `use` must copy whatever it wants to keep after it
    // returns.
    FrameRecord frame;
    for (std::uint64_t i = 0; i < count_; ++i) {
        FixedPart fixed{};
        if (std::fread(&fixed, sizeof fixed, 1, file.get()) != 1) {
            fail("read back from");
        }
        frame.channel = fixed.channel;
        frame.index = fixed.index;
        std::memcpy(&frame.startSeconds, &fixed.startBits, sizeof fixed.startBits);
        frame.passed = fixed.passed != 0;
        frame.reasons.resize(fixed.reasonsSize);
        frame.record.resize(fixed.recordSize);
        // An empty text reads 0 bytes and expects 0, so it passes. The order must match append:
        // reasons, then record.
        if (std::fread(frame.reasons.data(), 1, frame.reasons.size(), file.get()) != frame.reasons.size() ||
            std::fread(frame.record.data(), 1, frame.record.size(), file.get()) != frame.record.size()) {
            fail("read back from");
        }
        use(frame);
    }
}

void for_each_frame(const RunRecord& run, const std::function<void(const FrameRecord&)>& use) {
    if (run.spilledFrames) {
        run.spilledFrames->for_each(use);
    }
    for (const FrameRecord& frame : run.frames) {
        use(frame);
    }
}

std::uint64_t frame_count(const RunRecord& run) {
    return (run.spilledFrames ? run.spilledFrames->size() : 0) + run.frames.size();
}

}  // namespace toneprobe::store
