// Text: for each recording a header line, the path's delay, drift and
// polarity, a table of its points (the failing ones marked with their
// reasons), the verdict and the failing points with how far out they are.
#include <cmath>

#include <fmt/format.h>

#include "response_fields.hpp"
#include "response_report_formats.hpp"

namespace toneprobe::cli {
namespace {

// The table's columns: the fields people read first; JSON and CSV have all.
constexpr std::array<std::string_view, 8> kTextColumns{"frequency_hz", "response_db", "phase_deg", "h2_db",
                                                       "h3_db",        "thd_db",      "hohd_db",   "snr_db"};

// NaN and the infinities are caught first, as the two-decimal format is meant for finite numbers.
// The width is a minimum: at 8, 3.14159 gives four spaces and `3.14`, while a longer number is not
// cut and pushes the rest of its row to the right.
std::string cell(double value, std::size_t width) {
    if (std::isnan(value)) {
        return fmt::format("{:>{}}", "-", width);
    }
    if (std::isinf(value)) {
        return fmt::format("{:>{}}", value > 0 ? "inf" : "-inf", width);
    }
    return fmt::format("{:>{}.2f}", value, width);
}

// Reads just the parameter set that `kind` selects; the other one is not looked at.
std::string stimulus_text(const StimulusOptions& stimulus) {
    if (stimulus.kind == StimulusKind::Sweep) {
        const measure::SweepParameters& s = stimulus.sweep;
        return fmt::format("sweep {:g} to {:g} Hz ({:g} s, {:g} dBFS)", s.f1_hz, s.f2_hz, s.seconds, s.level_dbfs);
    }
    const measure::StepParameters& s = stimulus.steps;
    return fmt::format("stepped sine {:g} to {:g} Hz ({} per octave, {:g} s steps, {:g} dBFS)", s.f1_hz, s.f2_hz,
                       s.per_octave, s.step_seconds, s.level_dbfs);
}

// Header and cells take the same width, the longer of the name and 8, so that they line up:
// `frequency_hz` gets 12, `h2_db` gets 8.
std::string points_table(const ResponseResult& result) {
    std::string text = " ";
    for (const std::string_view name : kTextColumns) {
        text += fmt::format(" {:>{}}", name, std::max<std::size_t>(name.size(), 8));
    }
    text += "  out\n";
    for (const measure::ResponsePoint& point : result.response.points) {
        text += " ";
        for (const std::string_view name : kTextColumns) {
            // The column is looked up by name. A name in kTextColumns that matches no point field
            // would add no cell, and the later values of the row would slide under the wrong
            // headings.
            for (const measure::PointField& field : measure::kPointFields) {
                if (field.name == name) {
                    text += fmt::format(" {}", cell(field.read(point), std::max<std::size_t>(name.size(), 8)));
                }
            }
        }
        // The first reason is set off by two spaces, as the `out` heading is, the later ones by
        // one; a passing point's row ends after its last number.
        std::string reasons;
        point_reasons(result.verdict, point.frequency_hz).for_each([&](measure::Reason reason) {
            reasons += reasons.empty() ? "  " : " ";
            reasons += measure::reason_name(reason);
        });
        text += reasons + "\n";
    }
    return text;
}

class TextResponseReport final : public ResponseReport {
public:
    explicit TextResponseReport(bool batch) : batch_(batch) {}

    std::string begin() override { return {}; }

    std::string file(const ResponseResult& result) override {
        // Leaves before the response is read. A single recording in error gives no text here, one
        // of a batch a short line, so that each recording of a batch shows up.
        if (result.status == FileStatus::Error) {
            return batch_ ? fmt::format("{}: ERROR (see above)\n", result.name) : std::string();
        }
        const measure::SweepResponse& r = result.response;
        std::string text = fmt::format("{}: channel {}, {} Hz, {}\n", result.name, result.channel, result.sampleRate,
                                       stimulus_text(result.stimulus));
        for (const std::string& note : result.notes) {
            text += fmt::format("  note: {}\n", note);
        }
        // With a guard set, the delay line and the table are left out; the verdict below tells
        // why.
        if (r.guards.empty()) {
            const bool steps = result.stimulus.kind == StimulusKind::Steps;  // found without a drift estimate
            // The drift part brings its own comma, so that leaving it out leaves no gap: a stepped
            // sine reads `delay 1.250 ms, polarity normal, steps clarity ...`.
            text += fmt::format("  delay {:.3f} ms, {}polarity {}, {} clarity {:.1f}, mask offset {:+.2f} dB\n",
                                r.delay_ms, steps ? std::string() : fmt::format("drift {:+.1f} ppm, ", r.drift_ppm),
                                r.inverted ? "inverted" : "normal", steps ? "steps" : "sweep", r.clarity,
                                result.verdict.offset_db);
            text += points_table(result);
        }
        const measure::ReasonSet& reasons = result.verdict.reasons;
        // The verdict's reasons alone decide; r.guards is not asked, so the guards must already be
        // among these reasons for a guarded recording to fail.
        if (reasons.empty()) {
            return text + fmt::format("{}: PASS ({} points)\n", result.name, r.points.size());
        }
        std::string names;
        // Counts the listed failures of each reason. A reason with none is named without a count,
        // so three failures for one reason and none for the next read `first (3 points), second`.
        reasons.for_each([&](measure::Reason reason) {
            std::size_t points = 0;
            for (const measure::MaskFailure& failure : result.verdict.failures) {
                points += failure.reason == reason ? 1 : 0;
            }
            names += fmt::format("{}{}", names.empty() ? "" : ", ", measure::reason_name(reason));
            if (points > 0) {
                names += fmt::format(" ({} point{})", points, points == 1 ? "" : "s");
            }
        });
        text += fmt::format("{}: FAIL: {}\n", result.name, names);
        // Spells out the meaning of guards only; for the mask's checks the failing points follow
        // with their own text. kReasons is indexed by the enum's value, so the table must keep the
        // enum's order.
        reasons.for_each([&](measure::Reason reason) {
            if (r.guards.has(reason)) {
                text += fmt::format("  {}: {}\n", measure::reason_name(reason),
                                    measure::kReasons[static_cast<std::size_t>(reason)].meaning);
            }
        });
        for (const measure::MaskFailure& failure : result.verdict.failures) {
            text += "  " + failure_text(failure) + "\n";
        }
        // The reason stands for a mismatch between two possible polarities, so the expected one is
        // the opposite of the one found.
        if (reasons.has(measure::Reason::Polarity)) {
            text += fmt::format("  polarity: {}, expected {}\n", r.inverted ? "inverted" : "normal",
                                r.inverted ? "normal" : "inverted");
        }
        return text;
    }

    std::string end(const RunOutcome& outcome) override {
        // A single recording has had its verdict line already, and a count of one would add
        // nothing.
        if (!batch_) {
            return {};
        }
        return fmt::format("{} recordings: {} passed, {} failed, {} error{}\n", outcome.files, outcome.passed,
                           outcome.failed, outcome.errors, outcome.errors == 1 ? "" : "s");
    }

private:
    bool batch_;
};

}  // namespace

std::unique_ptr<ResponseReport> make_response_text_report(bool batch) {
    return std::make_unique<TextResponseReport>(batch);
}

}  // namespace toneprobe::cli
