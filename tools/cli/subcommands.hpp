// Each command's part of the command line: it adds its subcommand to the
// tool's app, with its options bound to its option record, and says how to
// finish that record once CLI11 has parsed it (the values that need more than
// CLI11's conversion, the checks across options).
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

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

struct Subcommand {
    CLI::App* app = nullptr;
    std::function<void()> finish;  // throws ToolError for a usage error CLI11 does not see
};

Subcommand add_analyze_command(CLI::App& tool, AnalyzeOptions& options);
Subcommand add_generate_command(CLI::App& tool, GenerateOptions& options);
Subcommand add_response_command(CLI::App& tool, ResponseOptions& options);
Subcommand add_limits_command(CLI::App& tool, LimitsOptions& options);
Subcommand add_runs_command(CLI::App& tool, RunsOptions& options);
Subcommand add_store_command(CLI::App& tool, SyncOptions& options);  // store sync
Subcommand add_recheck_command(CLI::App& tool, RecheckOptions& options);
Subcommand add_report_command(CLI::App& tool, ReportOptions& options);
#ifdef TONEPROBE_HAVE_DEVICES
Subcommand add_devices_command(CLI::App& tool, bool& json);
Subcommand add_loopback_command(CLI::App& tool, LoopbackOptions& options);
Subcommand add_monitor_command(CLI::App& tool, MonitorOptions& options);
#endif

// analyze's and loopback's --store, --spool, --keep-recordings and who, where
// and on what the run happened.
void add_store_options(CLI::App& analyze, StoreOptions& options);

}  // namespace toneprobe::cli
