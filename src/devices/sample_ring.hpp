// The hand-off between a real-time audio callback and the thread that
// analyses: a lock-free single-producer single-consumer ring of 16-bit
// samples (Boost.Lockfree's spsc_queue), allocated once, that moves whole
// sample frames only and counts the frames that did not fit instead of
// blocking or growing.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include <boost/lockfree/spsc_queue.hpp>

namespace toneprobe::devices {

class SampleRing {
public:
    // Room for `frames` sample frames of `channels` interleaved samples
    // (both > 0; throws std::invalid_argument otherwise).
    SampleRing(std::size_t frames, unsigned channels);

    // Producer (the callback): copies the whole frames that fit, in order,
    // and counts the rest as lost.  Wait-free; no allocation, no lock.
    // `samples` holds whole frames.
    void push(std::span<const std::int16_t> samples) noexcept;

    // Consumer: moves up to out.size() / channels whole frames out;
    // returns how many frames.
    std::size_t pop(std::span<std::int16_t> out) noexcept;

    std::size_t capacity_frames() const { return frames_; }
    std::uint64_t lost_frames() const { return lost_.load(std::memory_order_relaxed); }

private:
    std::size_t frames_;
    unsigned channels_;
    boost::lockfree::spsc_queue<std::int16_t> queue_;
    std::atomic<std::uint64_t> lost_{0};
};

}  // namespace toneprobe::devices
