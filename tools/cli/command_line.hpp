// The command line: `toneprobe analyze ...` and `toneprobe generate ...`,
// parsed with CLI11 into plain option records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis_settings.hpp"
#include "sample_source.hpp"

namespace toneprobe::cli {

enum class OutputFormat { Text, Json, Jsonl, Csv };

struct AnalyzeOptions {
    std::vector<std::string> files;  // empty: the built-in test tone; "-": standard input
    sources::OpenOptions open;
    std::string planPath;  // empty: no test plan
    SettingsLayer given;   // what the command line itself sets
    OutputFormat output = OutputFormat::Text;
    std::string plotPath;  // empty: no picture
    std::uint64_t plotFrame = 0;
    std::string saveDir;  // empty: failing frames are not kept
    std::uint64_t saveLimit = 100;
    unsigned jobs = 1;
};

// One tone per channel, with what is added to it.
struct Harmonic {
    unsigned number = 2;     // 2: the second harmonic
    double levelDb = -40.0;  // relative to the fundamental
};

struct GenerateOptions {
    std::vector<double> freqs;  // one for every channel, or one per channel
    double amplitude = 10000;   // peak, in 16-bit units
    std::vector<Harmonic> harmonics;
    std::optional<double> noiseDbfs;  // white noise RMS, dBFS
    std::uint64_t seed = 1;
    std::uint32_t rate = 48000;
    double seconds = 1;
    unsigned channels = 1;
    bool raw = false;  // headerless 16-bit little-endian PCM instead of WAV
    std::string out;   // "-": standard output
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
