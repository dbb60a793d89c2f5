// `toneprobe runs` and `toneprobe store sync`: reading a store back, and
// delivering the runs that waited in the spool.
#include <fmt/format.h>

#include "commands.hpp"
#include "csv_cell.hpp"
#include "diagnostics.hpp"
#include "display_text.hpp"
#include "report_fields.hpp"
#include "spool.hpp"
#include "store.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// Turns a StoreError into a ToolError that starts with the command's name. The caller gets sole
// ownership of the store, which closes when the pointer goes out of scope.
std::unique_ptr<store::Store> open_or_fail(const char* command, const std::string& location, store::OpenMode mode) {
    try {
        return store::open_store(location, mode);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("{}: {}", command, escape_name(error.what())));
    }
}

// An empty string means the run has no such value, and JSON says so with null instead of "".
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Splits at single spaces. For "a bc", the first pass takes 0 to 1 and moves to 2; the second
// finds no space, so min turns npos into the size, 4, and `at` becomes 5, which ends the loop.
// Empty text gives an empty array, not null.
Json reasons_json(const std::string& reasons) {
    Json names = Json::array();
    for (std::size_t at = 0; at < reasons.size();) {
        const std::size_t end = std::min(reasons.find(' ', at), reasons.size());
        names.push_back(reasons.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Strings go in unescaped here, unlike in the CSV and text forms. A missing latency becomes null,
// so it can't be mistaken for a measured 0.
Json run_json(const store::RunSummary& run) {
    return {
        {"run_id", run.id},
        {"recorded_at", run.recordedAt},
        {"unit", text_or_null(run.unit)},
        {"station", text_or_null(run.station)},
        {"fixture", text_or_null(run.fixture)},
        {"operator", text_or_null(run.operatorName)},
        {"toneprobe_version", run.toolVersion},
        {"plan", text_or_null(run.planName)},
        {"plan_sha256", text_or_null(run.planSha256)},
        {"input", run.inputName},
        {"input_sha256", text_or_null(run.inputSha256)},
        {"verdict", run.status},
        {"reasons", reasons_json(run.reasons)},
        {"latency_ms", run.latencyMs ? Json(*run.latencyMs) : Json(nullptr)},
        {"frames", run.frameCount},
    };
}

// The header and `fields` are matched by position alone: a column added to one must go into the
// other at the same place. Empty values stay empty cells, and no runs gives the header only.
std::string runs_csv(const std::vector<store::RunSummary>& runs) {
    std::string text =
        "run_id,recorded_at,unit,station,fixture,operator,toneprobe_version,plan,plan_sha256,input,input_sha256,"
        "verdict,reasons,latency_ms,frames\n";
    for (const store::RunSummary& run : runs) {
        const std::string fields[] = {run.id,          run.recordedAt, run.unit,       run.station,
                                      run.fixture,     run.operatorName, run.toolVersion, run.planName,
                                      run.planSha256,  run.inputName,  run.inputSha256, run.status,
                                      run.reasons,
                                      run.latencyMs ? fmt::format("{}", *run.latencyMs) : std::string(),
                                      std::to_string(run.frameCount)};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) {
                text += ',';
            }
            // Escaping comes first, so that csv_cell decides on quoting from the text that is
            // really written.
            text += csv_cell(escape_name(fields[i]));
        }
        text += '\n';
    }
    return text;
}

// The dash keeps a place for a missing value, so that a label such as "unit" is not followed by
// nothing.
std::string or_dash(const std::string& text) { return text.empty() ? "-" : escape_name(text); }

std::string runs_text(const std::vector<store::RunSummary>& runs) {
    std::string text;
    for (const store::RunSummary& run : runs) {
        const std::string reasons = run.reasons.empty() ? std::string() : fmt::format(" ({})", escape_name(run.reasons));
        // The status is padded to five columns to keep short ones aligned; a longer one is not
        // cut.
        text += fmt::format("{}  {:<5}  unit {}  station {}  {}{}  plan {}  run {}\n", escape_name(run.recordedAt),
                            escape_name(run.status), or_dash(run.unit), or_dash(run.station),
                            escape_name(run.inputName), reasons, or_dash(run.planName), escape_name(run.id));
    }
    // Printed for an empty list too: "0 runs", against "1 run".
    text += fmt::format("{} run{}\n", runs.size(), runs.size() == 1 ? "" : "s");
    return text;
}

}  // namespace

// Opens with OpenExisting, since listing has no use for a new store. The whole output is built
// before anything is printed, so a store failure leaves standard output empty.
int run_runs(const RunsOptions& options) {
    const std::unique_ptr<store::Store> store = open_or_fail("runs", options.location, store::OpenMode::OpenExisting);
    std::vector<store::RunSummary> runs;
    try {
        runs = store->list(options.filter);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("runs: {}", escape_name(error.what())));
    }
    std::string text;
    if (options.output == OutputFormat::Json) {
        Json list = Json::array();
        for (const store::RunSummary& run : runs) {
            list.push_back(run_json(run));
        }
        text = dump_line(Json{{"store_schema_version", store::kStoreSchemaVersion}, {"runs", list}}) + '\n';
    } else if (options.output == OutputFormat::Csv) {
        text = runs_csv(runs);
    } else {
        text = runs_text(runs);
    }
    fmt::print("{}", text);
    // Output is buffered, so a full disk or closed pipe may show only at the flush. Without the
    // flush and the check, the command could report success for a list that was never written.
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        throw ToolError("runs: cannot write to standard output");
    }
    return kExitPass;
}

int run_store_sync(const SyncOptions& options) {
    // A copy, because the default may replace it and the messages below must name the directory
    // really used.
    std::string spoolDir = options.spoolDir;
    store::SyncCounts counts;
    try {
        if (spoolDir.empty()) {
            spoolDir = store::default_spool_dir();
        }
        // Unlike `runs`, a delivery may create the store it is pointed at.
        const std::unique_ptr<store::Store> target = open_or_fail("store sync", options.location,
                                                                  store::OpenMode::CreateOrOpen);
        counts = store::sync_spool(spoolDir, *target);
    } catch (const store::StoreError& error) {
        throw ToolError(fmt::format("store sync: {}", escape_name(error.what())));
    }
    // With 1 delivered and 2 present this ends "1 run delivered to LOCATION; 2 were there
    // already"; the second part is dropped at zero.
    fmt::print("{} run{} delivered to {}{}\n", counts.delivered, counts.delivered == 1 ? "" : "s",
               escape_name(options.location),
               counts.present == 0 ? "" : fmt::format("; {} were there already", counts.present));
    // Flushed before the errors are reported, so that the summary comes first where both streams
    // share a terminal or log.
    std::fflush(stdout);
    for (const store::UndeliveredRun& run : counts.left) {
        report_error(fmt::format("store sync: run {} ({}): {}; it stays in the spool {}", run.id,
                                 escape_name(run.inputName), escape_name(run.problem), escape_name(spoolDir)));
    }
    // One run left behind is enough for the error status, however many were delivered.
    if (!counts.left.empty()) {
        return kExitError;
    }
    return kExitPass;
}

}  // namespace toneprobe::cli
