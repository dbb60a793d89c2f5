/*
 * Runs a thread that compares the clock with an atomic deadline about every 100 ms and ends the
 * process once it has passed. The working thread moves the deadline with progress(), which takes
 * no lock; the mutex guards only the stop flag the destructor sets.
 */
#include "live_watchdog.hpp"

#include <cstdlib>

#include "diagnostics.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

std::int64_t ticks(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

LiveWatchdog::LiveWatchdog(std::string message) : message_(std::move(message)) {
    // The deadline must hold a value before the thread starts, since watch() reads it.
    progress();
    thread_ = std::thread([this] { watch(); });
}

LiveWatchdog::~LiveWatchdog() {
    {
        // The lock is released before the join, because watch() needs it to wake and see the flag.
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LiveWatchdog::progress(std::chrono::milliseconds patience) {
    deadline_.store(ticks(std::chrono::steady_clock::now() + patience));
}

void LiveWatchdog::watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        wake_.wait_for(hold, std::chrono::milliseconds(100));
        if (!stopping_ && ticks(std::chrono::steady_clock::now()) > deadline_.load()) {
            report_error(message_);
            // Skips destructors and exit handlers, which could themselves wait on the call that
            // hangs.
            std::_Exit(kExitError);
        }
    }
}

}  // namespace toneprobe::cli
