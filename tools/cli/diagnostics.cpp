/*
 * Keeps the tool's messages on the real standard error while descriptor 2 points at /dev/null.
 * report_error makes one line and hands it to the thread's route if there is one, or else to
 * write_error_line, which writes under a lock.
 */
#include "diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

namespace toneprobe::cli {
namespace {

int toolStderr = STDERR_FILENO;
std::mutex stderrLock;
thread_local std::function<void(std::string_view)>* errorRoute = nullptr;

}  // namespace

void silence_foreign_stderr() {
    const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept < 0 || null < 0) {
        // Without either descriptor, chatter is merely not hidden.
        if (kept >= 0) {
            ::close(kept);
        }
        if (null >= 0) {
            ::close(null);
        }
        return;
    }
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    // Set without the lock, so no other thread may be reporting yet.
    toolStderr = kept;
}

void report_error(std::string_view message) {
    std::string line = "toneprobe: ";
    line.append(message);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += '\n';
    if (errorRoute != nullptr) {
        (*errorRoute)(line);
        return;
    }
    write_error_line(line);
}

void write_error_line(std::string_view line) {
    const std::lock_guard<std::mutex> hold(stderrLock);
    std::size_t done = 0;
    // write() may take only part of the line; the rest follows under the same lock. A failure
    // other than EINTR drops it.
    while (done < line.size()) {
        const ssize_t put = ::write(toolStderr, line.data() + done, line.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

RoutedErrors::RoutedErrors(std::function<void(std::string_view line)> route)
    : route_(std::move(route)), outer_(errorRoute) {
    errorRoute = &route_;
}

// Routes nest, so they must end in reverse order, on the thread that made them.
RoutedErrors::~RoutedErrors() {
    errorRoute = outer_;
}

}  // namespace toneprobe::cli
