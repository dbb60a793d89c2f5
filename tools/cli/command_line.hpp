// The command line: `toneprobe analyze ...` and `toneprobe generate ...`,
// parsed with CLI11 into plain option records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_analysis.hpp"

namespace toneprobe::cli {

enum class OutputFormat { Text, Json, Csv };

struct AnalyzeOptions {
    std::string file;  // empty: the built-in test tone; "-": standard input
    unsigned channel = 0;
    bool convert = false;
    FrameSelection selection;
    Checks checks;
    OutputFormat output = OutputFormat::Text;
    std::string plotPath;  // empty: no picture
    std::uint64_t plotFrame = 0;
};

struct GenerateOptions {
    std::vector<double> freqs;  // one for every channel, or one per channel
    double amplitude = 10000;
    std::uint32_t rate = 48000;
    double seconds = 1;
    unsigned channels = 1;
    std::string out;  // "-": standard output
};

enum class Command { Analyze, Generate };

struct CommandLine {
    // Set when the run ends with parsing: 0 after --help or --version, 2
    // after a usage error (already printed on stderr).
    std::optional<int> exitStatus;
    Command command = Command::Analyze;
    AnalyzeOptions analyze;
    GenerateOptions generate;
};

CommandLine parse_command_line(int argc, char** argv);

}  // namespace toneprobe::cli
