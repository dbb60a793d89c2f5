/*
 * Wraps a report so that a record of each input's run is gathered while the wrapped report goes on
 * writing. The run report makes a file report for each input; that one adds frames as they come,
 * fills in the rest in end() and hands the record to the keep callback. It holds the callback by
 * reference, so the run report must outlive its file reports. With a limit on held frames, full
 * batches move to a temporary file the record shares.
 */
#include "run_collector.hpp"

#include "frame_spill.hpp"
#include "report_fields.hpp"
#include "store.hpp"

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
    CollectingFileReport(std::unique_ptr<FileReport> inner, const KeepRun& keep, std::optional<std::size_t> framesHeld)
        : inner_(std::move(inner)), keep_(keep), framesHeld_(framesHeld) {
        // The time is taken at construction, so the report has to be made when judging the input
        // starts, not earlier.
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
        // Checked after the frame is added: at a limit of 100, the 100th frame sends all 100 to
        // the file and the next one starts from an empty list.
        if (framesHeld_ && run_.frames.size() >= *framesHeld_) {
            spill();
        }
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
        // Both the live facts and a latency in them are optional; without either the record keeps
        // its default.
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
        // The record is moved out, so end() has to be the last call, made once.
        keep_(input.index, std::move(run_));
    }

private:
    // The frames held so far, moved to the run's temporary file.  Should
    // that fail (no temporary directory, a full disk), they and the later
    // ones stay in memory: the run is still kept whole.
    void spill() {
        try {
            // Made at the first spill, so a run below the limit needs no file. The record shares
            // ownership, which keeps the spilled frames reachable after this report is gone.
            if (!spill_) {
                spill_ = std::make_shared<store::FrameSpill>();
                run_.spilledFrames = spill_;
            }
            spill_->append(run_.frames);
            // Cleared only once append has returned; if it throws, this line is skipped and the
            // frames are still held.
            run_.frames.clear();
        } catch (const store::StoreError&) {
            // Without a limit no later frame tries to spill again.
            framesHeld_.reset();
        }
    }

    std::unique_ptr<FileReport> inner_;
    const KeepRun& keep_;
    std::optional<std::size_t> framesHeld_;
    std::shared_ptr<store::FrameSpill> spill_;
    store::RunRecord run_;
};

class CollectingRunReport final : public RunReport {
public:
    CollectingRunReport(std::unique_ptr<RunReport> inner, KeepRun keep, std::optional<std::size_t> framesHeld)
        : inner_(std::move(inner)), keep_(std::move(keep)), framesHeld_(framesHeld) {}
    std::string begin() override { return inner_ ? inner_->begin() : std::string(); }
    // `write` goes to the inner report alone; without one it is dropped, and the file report
    // merely collects.
    std::unique_ptr<FileReport> file(Write write) override {
        return std::make_unique<CollectingFileReport>(inner_ ? inner_->file(std::move(write)) : nullptr, keep_,
                                                      framesHeld_);
    }
    std::string end(const RunOutcome& outcome) override { return inner_ ? inner_->end(outcome) : std::string(); }

private:
    std::unique_ptr<RunReport> inner_;
    KeepRun keep_;
    std::optional<std::size_t> framesHeld_;
};

}  // namespace

std::unique_ptr<RunReport> collecting_report(std::unique_ptr<RunReport> inner, KeepRun keep,
                                             std::optional<std::size_t> framesHeld) {
    return std::make_unique<CollectingRunReport>(std::move(inner), std::move(keep), framesHeld);
}

}  // namespace toneprobe::cli
