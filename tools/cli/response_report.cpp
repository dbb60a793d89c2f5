/*
 * Picks the report class for the chosen output format; text is what remains behind the switch, and
 * the one format whose output depends on `batch`.
 */
#include "response_report.hpp"

#include "response_report_formats.hpp"

namespace toneprobe::cli {

std::unique_ptr<ResponseReport> make_response_report(OutputFormat format, bool batch) {
    switch (format) {
        case OutputFormat::Json: return make_response_json_report();
        case OutputFormat::Jsonl: return make_response_json_lines_report();
        case OutputFormat::Csv: return make_response_csv_report();
        case OutputFormat::Text: break;
    }
    return make_response_text_report(batch);
}

}  // namespace toneprobe::cli
