// A run's frame records beyond what is held in memory: appended to a
// temporary file as they come and read back, from the first, each time the
// run is written (into the store, else into the spool).  The file is
// unlinked as soon as it is made, so it goes with the process however that
// ends, and a run of any length holds only a bounded part in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "run_record.hpp"

namespace toneprobe::store {

class FrameSpill {
public:
    // Makes the file in the system's temporary directory ($TMPDIR, else
    // /tmp); throws StoreError when it cannot.
    FrameSpill();
    ~FrameSpill();
    FrameSpill(const FrameSpill&) = delete;
    FrameSpill& operator=(const FrameSpill&) = delete;

    // Adds `frames` after those already there; throws StoreError when
    // they cannot be written (a full disk), holding then the frames it
    // held before.
    void append(std::span<const FrameRecord> frames);

    std::uint64_t size() const { return count_; }

    // Each frame, in the order appended; throws StoreError when the file
    // cannot be read back.
    void for_each(const std::function<void(const FrameRecord&)>& use) const;

private:
    int descriptor_ = -1;
    std::uint64_t count_ = 0;  // frames
    std::uint64_t bytes_ = 0;  // what they take in the file
};

// Every frame of `run`: the spilled ones, then those in memory.
void for_each_frame(const RunRecord& run, const std::function<void(const FrameRecord&)>& use);

std::uint64_t frame_count(const RunRecord& run);

}  // namespace toneprobe::store
