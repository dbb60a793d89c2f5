// The last resort of the live commands against a hang: a call into the
// audio stack that a stopped device or server never lets return.  The
// watchdog thread ends the process with one line on stderr and status 2
// when the run has not shown progress by its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace toneprobe::cli {

class LiveWatchdog {
public:
    // `message`: the line printed when it fires.
    explicit LiveWatchdog(std::string message);
    ~LiveWatchdog();  // disarms and joins
    LiveWatchdog(const LiveWatchdog&) = delete;
    LiveWatchdog& operator=(const LiveWatchdog&) = delete;

    // The run has made progress: the next must come within `patience`.
    void progress(std::chrono::milliseconds patience = std::chrono::milliseconds(8000));

private:
    void watch();

    std::string message_;
    std::atomic<std::int64_t> deadline_;  // steady_clock ticks
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace toneprobe::cli
