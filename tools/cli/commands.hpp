// The subcommands.  Each returns the exit status and throws ToolError
// for a usage or input error.
#pragma once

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

int run_analyze(const AnalyzeOptions& options);
int run_generate(const GenerateOptions& options);
int run_response(const ResponseOptions& options);
int run_limits(const LimitsOptions& options);
int run_runs(const RunsOptions& options);
int run_store_sync(const SyncOptions& options);
int run_recheck(const RecheckOptions& options);
int run_report(const ReportOptions& options);
#ifdef TONEPROBE_HAVE_DEVICES
int run_devices(bool json);
int run_loopback(const LoopbackOptions& options);
int run_monitor(const MonitorOptions& options);
#endif

}  // namespace toneprobe::cli
