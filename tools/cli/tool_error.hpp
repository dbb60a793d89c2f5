// The one kind of failure the tool reports itself: a usage or input error,
// printed as one line on stderr and ending the run with exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace toneprobe::cli {

// Exit statuses: every requested verdict passed (or none was asked for),
// a verdict failed, or the command line or the input was unusable.
inline constexpr int kExitPass = 0;
inline constexpr int kExitVerdictFailed = 1;
inline constexpr int kExitError = 2;

// The message is complete as it stands: it names the file (or option) and
// the problem, so main() prints it after "toneprobe: " and nothing else.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace toneprobe::cli
