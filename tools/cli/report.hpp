// What `analyze` reports, as it happens: a file begins, its frames come one
// by one, the file ends with its verdict, and after the last file the run
// ends with the overall verdict.  Each output format (text, JSON, JSON
// Lines, CSV) implements the same steps and writes as it goes, so output
// begins before the input ends and nothing grows with the input's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyser.hpp"
#include "check_session.hpp"
#include "glitch_watch.hpp"
#include "glitches.hpp"
#include "output_format.hpp"
#include "sample_source.hpp"
#include "tally.hpp"

namespace toneprobe::cli {

inline constexpr int kSchemaVersion = 4;

// An input as the reports describe it.
struct InputDescription {
    std::size_t index = 0;                      // among the run's inputs, from 0
    std::string name;                           // escaped, as messages name it
    bool builtin = false;                       // the built-in test tone
    std::optional<sources::StreamInfo> stream;  // missing when the input could not be opened
    std::vector<measure::ChannelPlan> plans;
    measure::FrameSelection selection;
    measure::Requirement requirement;
    std::optional<std::string> device;
    bool started = false;  // opened and set up: its frames may follow
};

using measure::ChannelGlitch;
using measure::GlitchSummary;

// What a live run adds: the round trip and the tool's own stream.
struct LiveFacts {
    std::optional<double> latencyMs;  // loopback: the round trip, from the first sequence
    std::optional<std::int64_t> latencyDriftSamples;  // the second sequence's lag minus the first's
    double streamLatencyMs = 0;  // PortAudio's input plus output latency of the stream
    std::uint64_t inputOverflows = 0;
    std::uint64_t outputUnderflows = 0;
    std::uint64_t ringLostFrames = 0;
    std::uint64_t ringFrames = 0;
    std::optional<std::string> savedRecording;
};

enum class FileStatus { Pass, Fail, Error };

struct FileOutcome {
    FileStatus status = FileStatus::Error;
    measure::SessionResult result;  // of the frames and glitches; an error makes the file fail whatever they say
    std::string error;               // the one-line message, for Error
    std::vector<std::string> notes;  // the source's notes, the tool's own and the session's
    std::uint64_t clippedByConversion = 0;
    std::uint64_t invalidByConversion = 0;  // of the whole stream, in frames or not
    std::uint64_t savedFrames = 0;  // by --save-failures
    std::optional<LiveFacts> live;
};

struct RunOutcome {
    std::size_t files = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t errors = 0;
    int exit_status() const;
};

// One file's part of the output; writes through `write`, which the run
// points at standard output or at a spool while other files go first.
class FileReport {
public:
    virtual ~FileReport() = default;
    virtual void begin(const InputDescription& input) = 0;  // once the input is open (or failed to open)
    virtual void frame(const InputDescription& input, const measure::FrameReport& report) = 0;
    virtual void glitch(const InputDescription& input, const ChannelGlitch& glitch) = 0;  // as each is found
    virtual void end(const InputDescription& input, const FileOutcome& outcome) = 0;
};

// The output format of a run: what comes before the first file and after
// the last, and a FileReport for each file.
class RunReport {
public:
    using Write = std::function<void(std::string_view)>;
    virtual ~RunReport() = default;
    virtual std::string begin() = 0;
    virtual std::unique_ptr<FileReport> file(Write write) = 0;
    virtual std::string end(const RunOutcome& outcome) = 0;
};

// A glitch as the text report prints it: one line, ending in a newline.
std::string glitch_line(const ChannelGlitch& glitch);

// Pass or Fail as the session's verdict says.
FileStatus status_of(const measure::SessionResult& result);

// `batch`: the run has several inputs.
std::unique_ptr<RunReport> make_run_report(OutputFormat format, bool batch);

}  // namespace toneprobe::cli
