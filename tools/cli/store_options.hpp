// What the store's options say: where runs go (analyze --store), which runs
// to list (runs), and which spool to deliver (store sync).
#pragma once

#include <string>

#include "output_format.hpp"
#include "run_record.hpp"

namespace toneprobe::cli {

// analyze's --store and who, where and on what the run happened.
struct StoreOptions {
    std::string location;  // a SQLite path or a postgresql:// URL; empty: the plan's store, else none
    std::string spoolDir;  // empty: the default spool directory
    std::string keepDir;   // --keep-recordings; empty: the plan's, else none
    std::string unit;
    std::string station;
    std::string fixture;
    std::string operatorName;
};

struct RunsOptions {
    std::string location;
    store::RunFilter filter;
    OutputFormat output = OutputFormat::Text;
};

struct SyncOptions {
    std::string location;
    std::string spoolDir;
};

}  // namespace toneprobe::cli
