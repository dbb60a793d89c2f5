#include "report.hpp"

#include "report_formats.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

int RunOutcome::exit_status() const { return errors > 0 ? kExitError : failed > 0 ? kExitVerdictFailed : kExitPass; }

void judge_frames(const measure::Analyser& analyser, const InputDescription& input, FileOutcome& outcome) {
    outcome.tallies.assign(analyser.tallies().begin(), analyser.tallies().end());
    outcome.total = {};
    for (const measure::Tally& tally : outcome.tallies) {
        outcome.total.add(tally);
    }
    outcome.verdict = measure::judge_channels(outcome.tallies, input.requirement);
    if (outcome.glitches) {
        measure::judge_glitches(*outcome.glitches, outcome.verdict);
    }
}

std::unique_ptr<RunReport> make_run_report(OutputFormat format, bool batch) {
    switch (format) {
        case OutputFormat::Json: return make_json_report();
        case OutputFormat::Jsonl: return make_json_lines_report();
        case OutputFormat::Csv: return make_csv_report();
        case OutputFormat::Text: break;
    }
    return make_text_report(batch);
}

}  // namespace toneprobe::cli
