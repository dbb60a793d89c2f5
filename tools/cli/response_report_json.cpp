// The JSON document (one object a recording, its points inside) and JSON
// Lines (each point a line, then the recording's verdict, then the run's).
#include <fmt/format.h>

#include "response_fields.hpp"
#include "response_report_formats.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

// Writes one document in pieces: begin() opens the array, each file() appends one object and end()
// closes the array and adds the summary. The joined text is valid JSON only when the calls come in
// that order, with one begin() and one end().
class JsonResponseReport final : public ResponseReport {
public:
    std::string begin() override {
        return fmt::format("{{\"schema_version\": {}, \"toneprobe_version\": \"{}\",\n  \"responses\": [\n",
                           kSchemaVersion, version_string());
    }
    std::string file(const ResponseResult& result) override {
        Json object = response_json(result);
        Json points = Json::array();
        for (const measure::ResponsePoint& point : result.response.points) {
            Json line = point_json(point);
            line["reasons"] = reason_names(point_reasons(result.verdict, point.frequency_hz));
            points.push_back(std::move(line));
        }
        // The points one a line, so that the document stays readable.
        std::string text = dump_line(object);
        // The object must have at least one member, since `, "points"` is put straight after its
        // last one.
        text.pop_back();  // its closing brace
        // The separator goes before each object but the first, so no trailing comma is left
        // however many recordings follow.
        text = fmt::format("{}    {}, \"points\": [", files_++ == 0 ? "" : ",\n", text);
        for (std::size_t i = 0; i < points.size(); ++i) {
            text += fmt::format("{}\n      {}", i == 0 ? "" : ",", dump_line(points[i]));
        }
        // Closes the points array, then the object whose brace was popped; without points the
        // array is the plain `[]`.
        return text + (points.empty() ? "]}" : "\n    ]}");
    }
    std::string end(const RunOutcome& outcome) override {
        // `{}}}` is the summary followed by one literal brace, which closes the document opened in
        // begin().
        return fmt::format("\n  ],\n  \"summary\": {}}}\n", dump_line(run_summary_json(outcome)));
    }

private:
    std::size_t files_ = 0;
};

// A `type` or `schema_version` among `fields` would replace the value set here, so the callers'
// fields must not use these names.
Json typed(const char* type, const Json& fields) {
    Json line = {{"type", type}, {"schema_version", kSchemaVersion}};
    for (const auto& [key, value] : fields.items()) {
        line[key] = value;
    }
    return line;
}

// Keeps nothing between calls: each line is a whole object, and a point's line repeats file and
// channel to be readable alone.
class JsonLinesResponseReport final : public ResponseReport {
public:
    std::string begin() override { return {}; }
    std::string file(const ResponseResult& result) override {
        std::string text;
        for (const measure::ResponsePoint& point : result.response.points) {
            Json fields = {{"file", result.name}, {"channel", result.channel}};
            const Json values = point_json(point);
            for (const auto& [key, value] : values.items()) {
                fields[key] = value;
            }
            fields["reasons"] = reason_names(point_reasons(result.verdict, point.frequency_hz));
            text += dump_line(typed("point", fields)) + "\n";
        }
        // Written even when there are no points, so a recording in error still gets its line.
        return text + dump_line(typed("response", response_json(result))) + "\n";
    }
    std::string end(const RunOutcome& outcome) override {
        return dump_line(typed("summary", run_summary_json(outcome))) + "\n";
    }
};

}  // namespace

std::unique_ptr<ResponseReport> make_response_json_report() { return std::make_unique<JsonResponseReport>(); }
std::unique_ptr<ResponseReport> make_response_json_lines_report() {
    return std::make_unique<JsonLinesResponseReport>();
}

}  // namespace toneprobe::cli
