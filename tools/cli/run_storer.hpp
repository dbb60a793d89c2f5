// analyze --store: each input's run kept in the store as it ends, with who,
// where and what plan.  A store that fails costs nothing but the record:
// the run goes to the spool instead, one line on stderr says so, and the
// verdict and the exit status stay what they are.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report.hpp"
#include "store.hpp"
#include "store_options.hpp"

namespace toneprobe::cli {

// The plan a run is judged against, as the store keeps it.
struct PlanFacts {
    std::string name;  // as messages name it; empty without a plan
    std::string text;
    std::string sha256;
};

// How a run was judged and where its recordings are kept, beyond its plan.
struct JudgingFacts {
    PlanFacts plan;
    std::string settings;  // a JSON array of the judging arguments
    std::string keepDir;   // empty: the recordings are not kept
};

class RunStorer {
public:
    // `location`: the store (--store, else the plan's); `paths`: the run's
    // inputs by index ("" the built-in tone, "-" standard input).  Throws
    // ToolError for a location that can never work (a URL holding a
    // password); a store that cannot be reached is not an error here.
    RunStorer(const std::string& location, const StoreOptions& options, JudgingFacts facts,
              std::vector<std::string> paths);

    // The run's report, also keeping each input's run here.
    std::unique_ptr<RunReport> wrap(std::unique_ptr<RunReport> report);

    // The run of input `index`, filled in but for who, where and what plan.
    void keep(std::size_t index, store::RunRecord run);

private:
    void keep_input(const std::string& path, store::RunRecord& run);
    void spool(const store::RunRecord& run, const std::string& problem);

    const StoreOptions& options_;
    std::string location_;
    JudgingFacts facts_;
    std::vector<std::string> paths_;
    std::mutex mutex_;
    std::unique_ptr<store::Store> store_;  // null when it could not be opened
    std::string openProblem_;
};

}  // namespace toneprobe::cli
