/*
 * Gathers what a response run was judged by, the plan's name, text and hash and the judging
 * arguments as JSON, and hands it to optional_run_storer; without a plan path the plan facts stay
 * at their defaults.
 */
#include "response_storer.hpp"

#include "display_text.hpp"
#include "report_fields.hpp"
#include "sha256.hpp"

namespace toneprobe::cli {

std::optional<RunStorer> response_storer(const std::string& command, const ResponseOptions& options,
                                         const ResponseJob& job, std::vector<std::string> paths) {
    JudgingFacts facts;
    if (!options.planPath.empty()) {
        facts.plan = {display_name(options.planPath), job.planText, store::sha256_hex(job.planText)};
    }
    facts.settings = Json(options.judgingArguments).dump();
    return optional_run_storer(command, options.store, job.plan, std::move(facts), std::move(paths));
}

}  // namespace toneprobe::cli
