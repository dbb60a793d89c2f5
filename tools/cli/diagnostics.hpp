// The tool's own messages on standard error, one line each, and nothing
// else there: decoders inside libsndfile print warnings of their own on the
// process's stderr, which the tool points at /dev/null while it runs.
#pragma once

#include <string_view>

namespace toneprobe::cli {

// Keeps the real standard error for the tool's messages and sends
// everything else written to descriptor 2 to /dev/null.  Call once, first
// thing in main().
void silence_foreign_stderr();

// Writes "toneprobe: <message>\n" to the real standard error, whole, even
// from several threads at once.
void report_error(std::string_view message);

}  // namespace toneprobe::cli
