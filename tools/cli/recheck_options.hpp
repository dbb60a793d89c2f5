// `toneprobe recheck --store ... RUN_ID`: which stored run to judge again.
#pragma once

#include <string>

namespace toneprobe::cli {

struct RecheckOptions {
    std::string location;  // a SQLite path or a postgresql:// URL
    std::string runId;
};

}  // namespace toneprobe::cli
