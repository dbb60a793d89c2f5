#include "run_collector.hpp"

#include "report_fields.hpp"

namespace toneprobe::cli {

std::string joined_reason_names(measure::ReasonSet reasons) {
    std::string names;
    reasons.for_each([&](measure::Reason reason) {
        if (!names.empty()) {
            names += ' ';
        }
        names += measure::reason_name(reason);
    });
    return names;
}

namespace {

class CollectingFileReport final : public FileReport {
public:
    CollectingFileReport(std::unique_ptr<FileReport> inner, const KeepRun& keep)
        : inner_(std::move(inner)), keep_(keep) {
        run_.recordedAt = store::utc_now();
    }

    void begin(const InputDescription& input) override {
        if (inner_) {
            inner_->begin(input);
        }
    }

    void frame(const InputDescription& input, const measure::FrameReport& report) override {
        if (inner_) {
            inner_->frame(input, report);
        }
        run_.frames.push_back({report.channel, report.index, report.start_s, report.judgement.pass(),
                               joined_reason_names(report.judgement.reasons), frame_line(input, report)});
    }

    void glitch(const InputDescription& input, const ChannelGlitch& glitch) override {
        if (inner_) {
            inner_->glitch(input, glitch);
        }
    }

    void end(const InputDescription& input, const FileOutcome& outcome) override {
        if (inner_) {
            inner_->end(input, outcome);
        }
        run_.inputName = input.name;
        run_.status = status_name(outcome.status);
        run_.reasons = joined_reason_names(outcome.result.verdict.reasons);
        run_.summary = dump_line(file_summary_json(input, outcome));
        if (outcome.live && outcome.live->latencyMs) {
            run_.latencyMs = outcome.live->latencyMs;
        }
        if (outcome.status == FileStatus::Error) {
            run_.notes.push_back({"error", outcome.error});
        }
        for (const std::string& note : outcome.notes) {
            run_.notes.push_back({"note", note});
        }
        // The glitches the file record lists; the summary holds the counts of all.
        if (outcome.result.glitches) {
            for (const ChannelGlitch& glitch : outcome.result.glitches->listed) {
                run_.notes.push_back({"glitch", dump_line(glitch_json(glitch))});
            }
        }
        keep_(input.index, std::move(run_));
    }

private:
    std::unique_ptr<FileReport> inner_;
    const KeepRun& keep_;
    store::RunRecord run_;
};

class CollectingRunReport final : public RunReport {
public:
    CollectingRunReport(std::unique_ptr<RunReport> inner, KeepRun keep)
        : inner_(std::move(inner)), keep_(std::move(keep)) {}
    std::string begin() override { return inner_ ? inner_->begin() : std::string(); }
    std::unique_ptr<FileReport> file(Write write) override {
        return std::make_unique<CollectingFileReport>(inner_ ? inner_->file(std::move(write)) : nullptr, keep_);
    }
    std::string end(const RunOutcome& outcome) override { return inner_ ? inner_->end(outcome) : std::string(); }

private:
    std::unique_ptr<RunReport> inner_;
    KeepRun keep_;
};

}  // namespace

std::unique_ptr<RunReport> collecting_report(std::unique_ptr<RunReport> inner, KeepRun keep) {
    return std::make_unique<CollectingRunReport>(std::move(inner), std::move(keep));
}

}  // namespace toneprobe::cli
