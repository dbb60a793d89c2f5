// What the store's options say: where runs go (analyze --store), which runs
// to list (runs), and which spool to deliver (store sync).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "run_record.hpp"

namespace toneprobe::cli {

enum class OutputFormat;

// analyze's --store and who, where and on what the run happened.
struct StoreOptions {
    std::string location;  // a SQLite path or a postgresql:// URL; empty: the plan's store, else none
    std::string spoolDir;  // empty: the default spool directory
    std::string unit;
    std::string station;
    std::string fixture;
    std::string operatorName;
};

struct RunsOptions {
    std::string location;
    store::RunFilter filter;
    OutputFormat output{};
};

struct SyncOptions {
    std::string location;
    std::string spoolDir;
};

void add_store_options(CLI::App& analyze, StoreOptions& options);
// `json`, `csv`: the output flags, set by CLI11.
void add_runs(CLI::App& runs, RunsOptions& options, bool& json, bool& csv);
void add_store_sync(CLI::App& sync, SyncOptions& options);
// Checks what CLI11 cannot; throws ToolError.
void finish_runs(RunsOptions& options);
// Throws ToolError, naming `command`, unless `since` is empty or a prefix
// of the store's UTC form (2026-12-25, 2026-12-25T14:00).
void check_since(const std::string& command, const std::string& since);

}  // namespace toneprobe::cli
