/*
 * Keeps an append-only log with a single writer: note() fills a slot, then publishes it through
 * count_, and time_of_frame() reads only the slots that count covers, so neither side waits for
 * the other.
 */
#include "callback_clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace toneprobe::devices {

double steady_seconds() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void CallbackClock::note(std::uint64_t firstFrame, std::uint64_t frames, double seconds) noexcept {
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n == log_.size()) {
        return;
    }
    log_[n] = {firstFrame, frames, seconds};
    count_.store(n + 1, std::memory_order_release);
}

std::optional<double> CallbackClock::time_of_frame(double frame, double rate, double window) const {
    const std::size_t n = count_.load(std::memory_order_acquire);
    std::optional<double> start;  // when the stream's frame 0 passed, on the earliest callback's pace
    for (std::size_t i = 0; i < n; ++i) {
        const CallbackTime& call = log_[i];
        const double first = static_cast<double>(call.first_frame);
        if (std::abs(first - frame) > window) {
            continue;
        }
        const double passing = edge_ == Edge::FirstFrame ? first : first + static_cast<double>(call.frames);
        const double zero = call.seconds - passing / rate;
        // At 48000 frames/s with Edge::FirstFrame, frame 4800 at 10.100 s puts frame 0 at 10.000
        // s; frame 9600 at 10.203 s gives 10.003 s. The minimum drops the 3 ms delay.
        start = start ? std::min(*start, zero) : zero;
    }
    if (!start) {
        return std::nullopt;
    }
    return *start + frame / rate;
}

}  // namespace toneprobe::devices
