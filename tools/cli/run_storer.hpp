// analyze --store and loopback --store: each input's run kept in the store
// as it ends, with who, where and what plan.  A store that fails costs nothing but the record:
// the run goes to the spool instead, one line on stderr says so, and the
// verdict and the exit status stay what they are.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "analysis_settings.hpp"
#include "byte_reader.hpp"
#include "input_hasher.hpp"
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
    // `command` names the messages.
    RunStorer(std::string command, const std::string& location, const StoreOptions& options, JudgingFacts facts,
              std::vector<std::string> paths);

    // The run's report, also keeping each input's run here.
    std::unique_ptr<RunReport> wrap(std::unique_ptr<RunReport> report);

    // The run of input `index`, filled in but for who, where and what plan.
    void keep(std::size_t index, store::RunRecord run);

    // What shows the store the bytes of input `index`, a file, as its
    // source reads them: the file's hash is taken from them.  Given before
    // the input is opened.
    sources::ByteTap tap(std::size_t index);

    // The bytes of input `index` when they are no file (a live recording,
    // as a WAV file): what its run hashes and keeps.  Given before its run
    // ends.
    void recorded(std::size_t index, std::string bytes);

private:
    void keep_input(std::size_t index, store::RunRecord& run);
    void spool(const store::RunRecord& run, const std::string& problem);

    std::string command_;
    const StoreOptions& options_;
    std::string location_;
    JudgingFacts facts_;
    std::vector<std::string> paths_;
    std::map<std::size_t, std::string> recordings_;
    std::map<std::size_t, std::shared_ptr<InputHasher>> hashers_;
    std::mutex mutex_;
    std::unique_ptr<store::Store> store_;  // null when it could not be opened
    std::string openProblem_;
};

// The storer of a run that has a store (`given.location`, else the plan's
// `planStore`), or none; throws ToolError when who and where are given
// without a store.
std::optional<RunStorer> optional_run_storer(const std::string& command, const StoreOptions& given,
                                             const SettingsLayer& plan, JudgingFacts facts,
                                             std::vector<std::string> paths);

}  // namespace toneprobe::cli
