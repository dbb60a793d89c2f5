// CSV: a header row, then one row a point: the recording, the channel, the
// point's fields as JSON names them, and the reasons it fails for.
// Verdicts of recordings live in the exit status and on stderr.
#include <string>

#include "csv_cell.hpp"
#include "response_fields.hpp"
#include "response_report_formats.hpp"

namespace toneprobe::cli {
namespace {

class CsvResponseReport final : public ResponseReport {
public:
    std::string begin() override {
        std::string row = "file,channel";
        for (const measure::PointField& field : measure::kPointFields) {
            row += ",";
            row += field.name;
        }
        return row + ",reasons\n";
    }
    std::string file(const ResponseResult& result) override {
        std::string text;
        for (const measure::ResponsePoint& point : result.response.points) {
            std::string row = csv_cell(result.name) + "," + std::to_string(result.channel);
            for (const measure::PointField& field : measure::kPointFields) {
                const Json value = finite_or_null(field.read(point));
                row += ",";
                row += value.is_null() ? std::string() : value.dump();
            }
            std::string reasons;
            point_reasons(result.verdict, point.frequency_hz).for_each([&](measure::Reason reason) {
                reasons += reasons.empty() ? "" : " ";
                reasons += measure::reason_name(reason);
            });
            text += row + "," + reasons + "\n";
        }
        return text;
    }
    std::string end(const RunOutcome&) override { return {}; }
};

}  // namespace

std::unique_ptr<ResponseReport> make_response_csv_report() { return std::make_unique<CsvResponseReport>(); }

}  // namespace toneprobe::cli
