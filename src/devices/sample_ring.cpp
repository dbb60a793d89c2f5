/*
 * Carries interleaved samples from one producer thread to one consumer thread through a queue that
 * counts single samples, and rounds down to whole sample frames on both sides so that the channels
 * keep their places.
 */
#include "sample_ring.hpp"

#include <algorithm>
#include <stdexcept>

namespace toneprobe::devices {
namespace {

std::size_t checked_samples(std::size_t frames, unsigned channels) {
    if (frames == 0 || channels == 0) {
        throw std::invalid_argument("sample ring: the frames and channels must be above 0");
    }
    return frames * channels;
}

}  // namespace

SampleRing::SampleRing(std::size_t frames, unsigned channels)
    : frames_(frames), channels_(channels), queue_(checked_samples(frames, channels)) {}

void SampleRing::push(std::span<const std::int16_t> samples) noexcept {
    const std::size_t frames = samples.size() / channels_;
    const std::size_t room = queue_.write_available() / channels_;
    // With 5 frames given and room for 3, the oldest 3 are queued and 2 are added to the lost
    // count.
    const std::size_t kept = std::min(frames, room);
    queue_.push(samples.data(), kept * channels_);
    if (kept < frames) {
        lost_.fetch_add(frames - kept, std::memory_order_relaxed);
    }
}

std::size_t SampleRing::pop(std::span<std::int16_t> out) noexcept {
    const std::size_t frames = std::min(out.size() / channels_, queue_.read_available() / channels_);
    return queue_.pop(out.data(), frames * channels_) / channels_;
}

}  // namespace toneprobe::devices
