// Timing frames from callback logs: each direction's edge, the earliest
// pace winning over callbacks the scheduler woke late, the window, and a
// full log that stops logging instead of overwriting.
#include <cstdint>

#include <gtest/gtest.h>

#include "callback_clock.hpp"

namespace toneprobe::devices {
namespace {

constexpr double kRate = 1000.0;  // frames a second, so frames read as milliseconds

// Callbacks of 100 frames every 0.1 s from `start`, the `late`th one run
// `delay` seconds late.
void log_periods(CallbackClock& clock, double start, int calls, int late = -1, double delay = 0) {
    for (int i = 0; i < calls; ++i) {
        clock.note(100u * static_cast<std::uint64_t>(i), 100, start + 0.1 * i + (i == late ? delay : 0));
    }
}

TEST(CallbackClock, TimesFramesFromEachDirectionsEdge) {
    CallbackClock playback(64, Edge::FirstFrame);
    CallbackClock recording(64, Edge::LastFrame);
    log_periods(playback, 10.0, 20);
    log_periods(recording, 10.0, 20);
    // A playback callback hands its first frame over as it runs; a
    // recording callback gets its last one then, so its frames came a
    // period earlier.
    EXPECT_DOUBLE_EQ(*playback.time_of_frame(500, kRate, 1000), 10.5);
    EXPECT_DOUBLE_EQ(*recording.time_of_frame(600, kRate, 1000), 10.5);
    EXPECT_DOUBLE_EQ(*playback.time_of_frame(512.5, kRate, 1000), 10.5125);
}

TEST(CallbackClock, ALateCallbackDoesNotMoveTheTime) {
    CallbackClock clock(64, Edge::FirstFrame);
    log_periods(clock, 2.0, 20, 5, 0.03);
    EXPECT_DOUBLE_EQ(*clock.time_of_frame(500, kRate, 1000), 2.5);
    // When every callback in the window ran late, the time says so.
    EXPECT_DOUBLE_EQ(*clock.time_of_frame(500, kRate, 10), 2.53);
}

TEST(CallbackClock, NoTimeOutsideTheLoggedCallbacks) {
    CallbackClock clock(4, Edge::FirstFrame);
    log_periods(clock, 0.0, 10);  // only the first four are logged
    EXPECT_TRUE(clock.time_of_frame(300, kRate, 50).has_value());
    EXPECT_FALSE(clock.time_of_frame(800, kRate, 50).has_value());
    CallbackClock empty(4, Edge::LastFrame);
    EXPECT_FALSE(empty.time_of_frame(0, kRate, 1e9).has_value());
}

}  // namespace
}  // namespace toneprobe::devices
