/*
 * Settles what a run and its files come to, and picks the report object for the output format.
 * Errors outrank failed files in the exit status.
 */
#include "report.hpp"

#include "report_formats.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

int RunOutcome::exit_status() const { return errors > 0 ? kExitError : failed > 0 ? kExitVerdictFailed : kExitPass; }

FileStatus status_of(const measure::SessionResult& result) {
    return result.verdict.pass ? FileStatus::Pass : FileStatus::Fail;
}

std::unique_ptr<RunReport> make_run_report(OutputFormat format, bool batch) {
    switch (format) {
        case OutputFormat::Json: return make_json_report();
        case OutputFormat::Jsonl: return make_json_lines_report();
        case OutputFormat::Csv: return make_csv_report();
        // Shares the return below, which also serves a value outside the enum.
        case OutputFormat::Text: break;
    }
    return make_text_report(batch);
}

}  // namespace toneprobe::cli
