// The JSON document and JSON Lines.  The document is written as the frames
// come: its opening, each frame object, each file's closing, and the run's
// summary at the end, so a long input costs no memory and a reader of a
// pipe sees frames at once.
#include <fmt/format.h>

#include "report_fields.hpp"
#include "report_formats.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

class JsonFileReport final : public FileReport {
public:
    explicit JsonFileReport(RunReport::Write write) : write_(std::move(write)) {}

    void begin(const InputDescription& input) override {
        write_(fmt::format("{}    {{\"input\": {},\n      \"frame_results\": [", input.index == 0 ? "" : ",\n",
                           dump_line(input_json(input))));
    }

    void frame(const InputDescription& input, const measure::FrameReport& report) override {
        write_(fmt::format("{}\n        {}", frames_ == 0 ? "" : ",", frame_line(input, report)));
        ++frames_;
    }

    // The file's summary lists the first glitches and counts them all.
    void glitch(const InputDescription&, const ChannelGlitch&) override {}

    void end(const InputDescription& input, const FileOutcome& outcome) override {
        // The summary's fields follow the frames in the same object.
        std::string summary = dump_line(file_summary_json(input, outcome));
        summary.erase(0, 1);  // its opening brace: the object is already open
        write_(fmt::format("{}],\n      {}", frames_ == 0 ? "" : "\n      ", summary));
    }

private:
    RunReport::Write write_;
    std::uint64_t frames_ = 0;
};

class JsonRunReport final : public RunReport {
public:
    std::string begin() override {
        return fmt::format("{{\"schema_version\": {}, \"toneprobe_version\": \"{}\",\n  \"files\": [\n", kSchemaVersion,
                           version_string());
    }
    std::unique_ptr<FileReport> file(Write write) override {
        return std::make_unique<JsonFileReport>(std::move(write));
    }
    std::string end(const RunOutcome& outcome) override {
        return fmt::format("\n  ],\n  \"summary\": {}}}\n", dump_line(run_summary_json(outcome)));
    }
};

// Every line one object with its "type": file_start, frame, glitch, file,
// summary.
Json typed(const char* type, Json fields) {
    Json line = {{"type", type}, {"schema_version", kSchemaVersion}};
    line.update(fields);
    return line;
}

class JsonLinesFileReport final : public FileReport {
public:
    explicit JsonLinesFileReport(RunReport::Write write) : write_(std::move(write)) {}
    void begin(const InputDescription& input) override {
        write_(dump_line(typed("file_start", input_json(input))) + '\n');
    }
    void frame(const InputDescription& input, const measure::FrameReport& report) override {
        write_(fmt::format("{{\"type\":\"frame\",\"schema_version\":{},{}}}\n", kSchemaVersion,
                           frame_members(input, report)));
    }
    void glitch(const InputDescription& input, const ChannelGlitch& glitch) override {
        Json fields = {{"file", input.builtin ? Json(nullptr) : Json(input.name)}};
        fields.update(glitch_json(glitch));
        write_(dump_line(typed("glitch", fields)) + '\n');
    }
    void end(const InputDescription& input, const FileOutcome& outcome) override {
        write_(dump_line(typed("file", file_summary_json(input, outcome))) + '\n');
    }

private:
    RunReport::Write write_;
};

class JsonLinesRunReport final : public RunReport {
public:
    std::string begin() override { return {}; }
    std::unique_ptr<FileReport> file(Write write) override {
        return std::make_unique<JsonLinesFileReport>(std::move(write));
    }
    std::string end(const RunOutcome& outcome) override {
        return dump_line(typed("summary", run_summary_json(outcome))) + '\n';
    }
};

}  // namespace

std::unique_ptr<RunReport> make_json_report() { return std::make_unique<JsonRunReport>(); }
std::unique_ptr<RunReport> make_json_lines_report() { return std::make_unique<JsonLinesRunReport>(); }

}  // namespace toneprobe::cli
