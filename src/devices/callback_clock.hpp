// When a stream's callbacks ran, against the frames they moved: a log of
// fixed size that one callback thread fills (no allocation, no lock) and
// any thread reads, and the time at which a given frame passed the
// callback, read off that log.  Two streams that do not share an index
// (a recording and a playback started apart) are related through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace toneprobe::devices {

struct CallbackTime {
    std::uint64_t first_frame;  // the first frame the callback moved
    std::uint64_t frames;       // how many it moved
    double seconds;             // steady-clock time at which it ran
};

// Which of a callback's frames passed it when it ran: a playback callback
// hands its first frame over as it runs and the rest after it; a
// recording callback gets its last frame, the newest, as it runs, and the
// rest came before it.
enum class Edge { FirstFrame, LastFrame };

// The steady clock, in seconds: what callbacks note their time on.
double steady_seconds() noexcept;

class CallbackClock {
public:
    CallbackClock(std::size_t capacity, Edge edge) : log_(capacity), edge_(edge) {}

    // The callback: logs one call that ran at `seconds` (steady_seconds());
    // once the log is full, later calls are not logged.  Wait-free.
    void note(std::uint64_t firstFrame, std::uint64_t frames, double seconds) noexcept;

    // The steady-clock time at which `frame` (fractions allowed) passed the
    // callback, taking the stream as moving `rate` frames a second: of the
    // logged callbacks that moved frames within `window` frames of it, the
    // earliest against that pace (a callback the scheduler woke late only
    // runs later, never earlier).  None when no callback falls in the
    // window.
    std::optional<double> time_of_frame(double frame, double rate, double window) const;

private:
    std::vector<CallbackTime> log_;
    std::atomic<std::size_t> count_{0};
    Edge edge_;
};

}  // namespace toneprobe::devices
