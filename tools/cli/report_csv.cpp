// CSV: a header row, then one row a frame with the same fields as a JSON
// frame object, in the same order.  Verdicts of files live in the exit
// status and on stderr; CSV carries frames only.
#include <string>

#include "csv_cell.hpp"
#include "report_fields.hpp"
#include "report_formats.hpp"

namespace toneprobe::cli {
namespace {

std::string csv_value(const Json& value) {
    if (value.is_null()) {
        return "";
    }
    if (value.is_string()) {
        return csv_cell(value.get<std::string>());
    }
    if (value.is_array()) {  // reasons: one cell, separated by spaces
        std::string joined;
        for (const Json& item : value) {
            joined += joined.empty() ? "" : " ";
            joined += item.get<std::string>();
        }
        return joined;
    }
    return value.dump();
}

std::string csv_row(const Json& object, bool header) {
    std::string row;
    for (const auto& [key, value] : object.items()) {
        row += row.empty() ? "" : ",";
        row += (header ? key : csv_value(value));
    }
    return row + '\n';
}

class CsvFileReport final : public FileReport {
public:
    explicit CsvFileReport(RunReport::Write write) : write_(std::move(write)) {}
    void begin(const InputDescription&) override {}
    void frame(const InputDescription& input, const measure::FrameReport& report) override {
        write_(csv_row(frame_json(input, report), false));
    }
    void glitch(const InputDescription&, const ChannelGlitch&) override {}
    void end(const InputDescription&, const FileOutcome&) override {}

private:
    RunReport::Write write_;
};

class CsvRunReport final : public RunReport {
public:
    std::string begin() override { return csv_row(frame_json(InputDescription{}, measure::FrameReport{}), true); }
    std::unique_ptr<FileReport> file(Write write) override { return std::make_unique<CsvFileReport>(std::move(write)); }
    std::string end(const RunOutcome&) override { return {}; }
};

}  // namespace

std::unique_ptr<RunReport> make_csv_report() { return std::make_unique<CsvRunReport>(); }

}  // namespace toneprobe::cli
