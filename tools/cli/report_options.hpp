// What `toneprobe report` is asked for: which runs of which store, and the
// HTML file to write.
#pragma once

#include <string>

#include "run_record.hpp"

namespace toneprobe::cli {

struct ReportOptions {
    std::string location;  // a SQLite path or a postgresql:// URL
    store::RunFilter filter;
    std::string outPath;   // "-": standard output
};

}  // namespace toneprobe::cli
