// The command line: `toneprobe analyze ...`, `generate`, `devices`, `loopback`,
// `monitor`, `runs`, `report`, `store sync` and `recheck`, parsed with CLI11 into the commands'
// option records.
#pragma once

#include <optional>

#include "analyze_options.hpp"
#include "generate_options.hpp"
#include "limits_options.hpp"
#include "loopback_options.hpp"
#include "monitor_options.hpp"
#include "recheck_options.hpp"
#include "report_options.hpp"
#include "response_options.hpp"
#include "store_options.hpp"

namespace toneprobe::cli {

enum class Command {
    Analyze,
    Generate,
    Response,
    Limits,
    Devices,
    Loopback,
    Monitor,
    Runs,
    StoreSync,
    Recheck,
    Report,
};

struct CommandLine {
    // Set when the run ends with parsing: 0 after --help or --version, 2
    // after a usage error (already printed on stderr).
    std::optional<int> exitStatus;
    Command command = Command::Analyze;
    AnalyzeOptions analyze;
    GenerateOptions generate;
    ResponseOptions response;
    LimitsOptions limits;
    LoopbackOptions loopback;
    MonitorOptions monitor;
    bool devicesJson = false;  // devices --json
    RunsOptions runs;
    SyncOptions sync;
    RecheckOptions recheck;
    ReportOptions report;
};

CommandLine parse_command_line(int argc, char** argv);

}  // namespace toneprobe::cli
