// The tool's own messages on standard error, one line each, and nothing
// else there: decoders inside libsndfile print warnings of their own on the
// process's stderr, which the tool points at /dev/null while it runs.
#pragma once

#include <functional>
#include <string_view>

namespace toneprobe::cli {

// Keeps the real standard error for the tool's messages and sends
// everything else written to descriptor 2 to /dev/null.  Call once, first
// thing in main().
void silence_foreign_stderr();

// Writes "toneprobe: <message>\n" to the real standard error, whole, even
// from several threads at once; on a thread inside a RoutedErrors, through
// its route instead.
void report_error(std::string_view message);

// A whole line, as report_error makes it, to the real standard error.
void write_error_line(std::string_view line);

// While it lives, report_error on this thread hands its lines to `route`:
// a file of a batch says its errors in the files' order, not as they come.
class RoutedErrors {
public:
    explicit RoutedErrors(std::function<void(std::string_view line)> route);
    ~RoutedErrors();
    RoutedErrors(const RoutedErrors&) = delete;
    RoutedErrors& operator=(const RoutedErrors&) = delete;

private:
    std::function<void(std::string_view)> route_;
    std::function<void(std::string_view)>* outer_;
};

}  // namespace toneprobe::cli
