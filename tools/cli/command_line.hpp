// The command line: `toneprobe analyze ...`, `generate`, `devices`, `loopback` and `monitor`,
// parsed with CLI11 into plain option records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis_settings.hpp"
#include "output_format.hpp"
#include "limits_options.hpp"
#include "response_options.hpp"
#include "sample_source.hpp"
#include "stimulus_options.hpp"
#include "store_options.hpp"

namespace toneprobe::cli {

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
    bool glitches = false;  // also look for glitches and dropouts in each analysed channel's tone
    StoreOptions store;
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
    StimulusOptions stimulus;  // a sweep or stepped sine instead of the tones
};

// What `loopback` and `monitor` share: the devices, the stream's format
// and what the recording is judged against.
struct LiveOptions {
    std::string input;   // an input device: its index or part of its name; empty: the default
    std::string output;  // loopback's output device, the same way
    std::uint32_t rate = 48000;
    unsigned channels = 1;  // recorded (and played) channels
    std::string planPath;
    SettingsLayer given;
    OutputFormat output_format = OutputFormat::Text;
    std::size_t ringFrames = 0;  // 0: two seconds of frames
    // loopback
    std::vector<double> freqs;  // one for every channel, or one per channel; empty: the expected ones, or 1 kHz
    double levelDbfs = -12.0;   // the tone's peak
    double seconds = 2.0;       // the tone's length; monitor: how long to listen (0: until Ctrl-C)
    double settleSeconds = 0.0;  // of the tone, left out of the frames
    std::string saveDir;         // keep the recording there
    std::optional<double> gapAtSeconds;  // splice silence into the played tone, to prove the path and the detector
    double gapMs = 0;
};

enum class Command { Analyze, Generate, Response, Limits, Devices, Loopback, Monitor, Runs, StoreSync };

struct CommandLine {
    // Set when the run ends with parsing: 0 after --help or --version, 2
    // after a usage error (already printed on stderr).
    std::optional<int> exitStatus;
    Command command = Command::Analyze;
    AnalyzeOptions analyze;
    GenerateOptions generate;
    ResponseOptions response;
    LimitsOptions limits;
    LiveOptions live;     // loopback
    LiveOptions monitor;
    bool devicesJson = false;  // devices --json
    RunsOptions runs;
    SyncOptions sync;
};

CommandLine parse_command_line(int argc, char** argv);

}  // namespace toneprobe::cli
