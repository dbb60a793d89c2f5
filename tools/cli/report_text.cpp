// The aligned text table: a few lines about the input and what it is
// judged against, one row a frame as it comes (fixed column widths, so a
// row can be printed before the next frame exists), and the verdicts.  The
// frame fields with a text column (frame_fields.hpp) are the row's columns.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "frame_fields.hpp"
#include "report_formats.hpp"
#include "test_signal.hpp"

namespace toneprobe::cli {
namespace {

// Only for nouns that take a plain s: 0 gives "0 frames", 1 gives "1 frame".
std::string plural(std::uint64_t count, const char* noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// A figure with one decimal, "-inf" for minus infinity.
std::string fixed(double value, int decimals = 1) {
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace

// Defined outside the unnamed namespace because report.hpp declares it for other code too. The
// duration is turned from seconds into milliseconds, so 0.0025 s prints as "2.500 ms".
std::string glitch_line(const ChannelGlitch& found) {
    const measure::Glitch& glitch = found.glitch;
    std::string detail;
    if (glitch.depth_db) {
        detail = fmt::format(", {} dB", fixed(*glitch.depth_db));
    }
    if (glitch.phase_deg) {
        detail = fmt::format(", {:+.1f} degrees", *glitch.phase_deg);
    }
    return fmt::format("glitch: channel {} at {:.4f} s: {}, {:.3f} ms{}\n", found.channel, glitch.start_s,
                       measure::glitch_kind_name(glitch.kind), glitch.duration_s * 1000.0, detail);
}

namespace {

// After the lines of the glitches found: how many, and what was not searched.
std::string glitch_summary_line(const GlitchSummary& summary) {
    std::string found = "none found";
    if (summary.total() > 0) {
        std::string kinds;
        // Kinds that did not occur are left out of the brackets; the index is shared with
        // kGlitchKindNames.
        for (std::size_t kind = 0; kind < summary.counts.size(); ++kind) {
            if (summary.counts[kind] > 0) {
                kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", summary.counts[kind],
                                     measure::kGlitchKindNames[kind]);
            }
        }
        found = fmt::format("{} found ({})", summary.total(), kinds);
    }
    std::string unsearched;
    std::size_t count = 0;
    for (const measure::ChannelSearch& search : summary.channels) {
        // A channel without a tone frequency was not searched. `count` places the commas and later
        // chooses between "channel" and "channels".
        if (!search.tone_hz) {
            unsearched += fmt::format("{}{}", count++ == 0 ? "" : ", ", search.channel);
        }
    }
    if (count > 0) {
        // Added to either wording, so that "none found" is not read as covering these channels.
        // For channels 1 and 2 it adds "; not looked for in channels 1, 2 (no_glitch_search)".
        found += fmt::format("; not looked for in channel{} {} (no_glitch_search)", count == 1 ? "" : "s", unsearched);
    }
    return fmt::format("glitches: {}\n", found);
}

// Names only the checks that are set, joined by commas, or "none". The guards are printed in
// either case, since they apply without any check.
std::string describe_limits(const measure::Limits& limits) {
    std::string text;
    const auto add = [&](const std::string& item) {
        text += text.empty() ? "" : ", ";
        text += item;
    };
    if (limits.expect_hz) {
        add(fmt::format("FreqCheck({})", *limits.expect_hz));
    }
    // Reads expect_hz without testing it: a plan with a tolerance must also have an expected
    // frequency.
    if (limits.tolerance) {
        add(fmt::format("frequency within {:g}{} of {}", limits.tolerance->value,
                        limits.tolerance->percent ? "%" : " Hz", *limits.expect_hz));
    }
    // magnitude() is the only test made before low and high are both read, so it may be true only
    // when both are set.
    if (limits.magnitude()) {
        add(fmt::format("MagnitudeCheck({}, {})", *limits.low, *limits.high));
    }
    if (limits.max_thd_db) {
        add(fmt::format("THD <= {:g} dB", *limits.max_thd_db));
    }
    if (limits.min_snr_db) {
        add(fmt::format("SNR >= {:g} dB", *limits.min_snr_db));
    }
    // The lower bound stands for the pair: level_max_dbfs must be set whenever level_min_dbfs is.
    if (limits.level_min_dbfs) {
        add(fmt::format("level {:g} to {:g} dBFS", *limits.level_min_dbfs, *limits.level_max_dbfs));
    }
    return fmt::format("checks: {}; guards: silent below {:g} dBFS, clipped, no_tone", text.empty() ? "none" : text,
                       limits.min_level_dbfs);
}

// Needs input.stream to be set. begin() calls it only for a started input, which has been opened.
std::string describe_stream(const InputDescription& input) {
    const sources::StreamInfo& stream = *input.stream;
    if (input.builtin) {
        return fmt::format(
            "input: built-in test tone (no file given): {:g} Hz sine, amplitude {:g}, {} Hz, 1 channel, "
            "{} samples",
            kBuiltinToneHz, kBuiltinAmplitude, stream.sample_rate, kBuiltinSamples);
    }
    std::string length = stream.declared_frames
                             ? fmt::format(", {} samples per channel declared", *stream.declared_frames)
                             : std::string(", length not declared");
    return fmt::format("input: {}: {}, {}{}, {} Hz, {}{}", input.name, stream.format, stream.encoding,
                       stream.converted ? " converted to 16-bit PCM" : "", stream.sample_rate,
                       plural(stream.channels, "channel"), length);
}

// The fields the table shows, in the order of their columns.
constexpr auto kTextFields = [] {
    // A width of 0 keeps a field out of the table. The count of the others sizes the array while
    // compiling, so a new text column needs no change here.
    constexpr auto shown = [](const measure::FrameField& field) { return field.text.width > 0; };
    std::array<const measure::FrameField*, std::ranges::count_if(measure::kFrameFields, shown)> fields{};
    for (const measure::FrameField& field : measure::kFrameFields) {
        if (shown(field)) {
            fields.at(field.text.position) = &field;  // a position past the columns does not compile
        }
    }
    return fields;
}();
// Catches two fields with one position: with three columns at 0, 1 and 1, slot 2 is never filled
// and stays null.
static_assert(std::ranges::none_of(kTextFields, [](const measure::FrameField* field) { return field == nullptr; }),
              "each text column's position is taken once");
// The width given to fmt is a minimum, so a longer heading would be printed whole and push the
// later headings out of line with their cells.
static_assert(std::ranges::all_of(kTextFields,
                                  [](const measure::FrameField* field) {
                                      return field->text.heading.size() <= std::size_t(field->text.width);
                                  }),
              "a heading fits its column");

// Returns the bare text; frame() pads it to the column's width. A check that was not evaluated
// shows "-", which keeps it apart from one that failed.
std::string text_cell(const measure::FrameField& field, const measure::FrameReport& report) {
    return std::visit(
        [&](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, double>) {
                return fixed(value, field.text.decimals);
            } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
                return value ? (*value ? "pass" : "FAIL") : "-";
            } else {
                return fmt::format("{}", value);
            }
        },
        field.read(report));
}

// Must use the same separators and widths as frame(). "verdict" has seven letters, the width to
// which frame() pads its verdict.
std::string header_line() {
    std::string line;
    for (const measure::FrameField* field : kTextFields) {
        line += fmt::format("{}{:>{}}", line.empty() ? "" : " ", field->text.heading, field->text.width);
    }
    return line + "  verdict  reasons\n";
}

// Expects begin, then frames and glitches as they come, then end. begin and end both look at
// input.started, so they must be given the same state of the input for the blank lines to come out
// right. Text is gathered first and passed on in one write per call, so a write holds whole lines.
class TextFileReport final : public FileReport {
public:
    TextFileReport(RunReport::Write write, bool batch) : write_(std::move(write)), batch_(batch) {}

    void begin(const InputDescription& input) override {
        if (!input.started) {
            return;  // refused before its first frame: the error is all there is to say
        }
        // A blank line separates the files of a batch; the first input has index 0 and gets none.
        std::string out = batch_ && input.index > 0 ? "\n" : "";
        out += describe_stream(input) + '\n';
        if (input.device) {
            out += fmt::format("device: {}\n", *input.device);
        }
        for (const measure::ChannelPlan& plan : input.plans) {
            out += fmt::format("channel {}: {}\n", plan.channel, describe_limits(plan.limits));
        }
        const measure::FrameSelection& selection = input.selection;
        // The skip and the frame count appear only when they were set, and a requirement below all
        // frames is shown as a percentage, such as 95%.
        out += fmt::format(
            "frames: {} samples from offset {}{}, hop {}{}; the file passes when {} of its frames pass\n",
            measure::kFrameLength, selection.offset,
            selection.skip_seconds > 0 ? fmt::format(" after {:g} s skipped", selection.skip_seconds) : std::string(),
            selection.hop, selection.count ? fmt::format(", {} per channel", *selection.count) : "",
            input.requirement.all() ? std::string("all") : fmt::format("{:g}%", input.requirement.percent));
        out +=
            "bin, Hz and powers: the library's (ApplyFFT256, DC bin included); freq Hz, dBFS and dB: the "
            "measurement layer's\n\n";
        // Has to be the last thing written here, since the first frame's row follows directly
        // below it.
        out += header_line();
        write_(out);
    }

    void frame(const InputDescription&, const measure::FrameReport& report) override {
        std::string reasons;
        report.judgement.reasons.for_each([&](measure::Reason reason) {
            reasons += reasons.empty() ? "" : ",";
            reasons += std::string(measure::reason_name(reason));
        });
        std::string row;
        for (const measure::FrameField* field : kTextFields) {
            // Pads to the same minimum width as the header. A longer value is not cut; it moves
            // the rest of its own row to the right.
            row += fmt::format("{}{:>{}}", row.empty() ? "" : " ", text_cell(*field, report), field->text.width);
        }
        row += fmt::format("  {:<7}  {}", report.judgement.pass() ? "pass" : "FAIL", reasons);
        // A frame without reasons would end in blanks: "pass" padded to seven leaves three, and
        // the separator adds two. The verdict is never blank, so a character is always found and
        // the row cannot be emptied.
        row.erase(row.find_last_not_of(' ') + 1);
        write_(row + '\n');
    }

    // Written at once, so a glitch's line can stand between two rows of the table.
    void glitch(const InputDescription&, const ChannelGlitch& glitch) override { write_(glitch_line(glitch)); }

    void end(const InputDescription& input, const FileOutcome& outcome) override {
        // The blank line closes the table, so an input that never started, and has no table, does
        // not get it.
        std::string out = input.started ? "\n" : "";
        for (const std::string& note : outcome.notes) {
            out += fmt::format("note: {}\n", note);
        }
        const bool several = input.plans.size() > 1;
        const std::vector<measure::ChannelResult>& channels = outcome.result.channels;
        // Results and plans are matched by position, so they must be in the same order. Both
        // bounds are tested because an input that ended in an error may have fewer results than
        // plans.
        for (std::size_t i = 0; i < channels.size() && i < input.plans.size(); ++i) {
            const measure::Limits& limits = input.plans[i].limits;
            const std::string prefix = several ? fmt::format("channel {}: ", input.plans[i].channel) : std::string();
            const measure::Tally& tally = channels[i].tally;
            const std::uint64_t frames = tally.frames;
            // Passes only when every frame did, and there was at least one: 0 of 0 is FAIL. The
            // required percentage plays no part, so 19 of 20 is FAIL on this line even where 95%
            // is enough for the file.
            if (limits.expect_hz) {
                const std::uint64_t passed = tally.freq_check_passed;
                out += fmt::format("{}FreqCheck({}): {}, {} of {} frames pass\n", prefix, *limits.expect_hz,
                                   passed == frames && frames > 0 ? "pass" : "FAIL", passed, frames);
            }
            if (limits.magnitude()) {
                const std::uint64_t passed = tally.magnitude_check_passed;
                out += fmt::format("{}MagnitudeCheck({}, {}): {}, {} of {} frames pass\n", prefix, *limits.low,
                                   *limits.high, passed == frames && frames > 0 ? "pass" : "FAIL", passed, frames);
            }
        }
        // The drift carries its sign, as in "+3 samples"; without one, the second sequence was not
        // found again.
        if (outcome.live && outcome.live->latencyMs) {
            const LiveFacts& live = *outcome.live;
            out += fmt::format("round-trip latency: {:.3f} ms ({} after the tone; the streams' own: {:.1f} ms)\n",
                               *live.latencyMs,
                               live.latencyDriftSamples
                                   ? fmt::format("{:+} samples", *live.latencyDriftSamples)
                                   : std::string("not found again"),
                               live.streamLatencyMs);
        }
        // Tested again without the latency, because a live run reports its stream's faults even if
        // no round trip was measured.
        if (outcome.live) {
            const LiveFacts& live = *outcome.live;
            out += fmt::format("tool's own stream: {} input overflows, {} output underflows, {} frames lost by the "
                               "ring of {} frames\n",
                               live.inputOverflows, live.outputUnderflows, live.ringLostFrames, live.ringFrames);
            if (live.savedRecording) {
                out += fmt::format("recording kept in {}\n", *live.savedRecording);
            }
        }
        if (outcome.result.glitches) {
            out += glitch_summary_line(*outcome.result.glitches);
        }
        // A single input's error is the one line on stderr; a batch also
        // shows it in its place among the files.
        if (outcome.status != FileStatus::Error || batch_) {
            out += summary_line(input, outcome);
        }
        // When nothing followed the opening blank line, it is dropped instead of being printed
        // alone.
        if (out != "\n") {
            write_(out);
        }
    }

private:
    static std::string summary_line(const InputDescription& input, const FileOutcome& outcome) {
        // Must come first: the result beside an error covers only what was read, and its verdict
        // may even be a pass.
        if (outcome.status == FileStatus::Error) {
            return fmt::format("error: {}\n", outcome.error);
        }
        std::string reasons;
        outcome.result.verdict.reasons.for_each([&](measure::Reason reason) {
            reasons += reasons.empty() ? "" : ", ";
            reasons += std::string(measure::reason_name(reason));
        });
        // The noun follows the total, so nine out of ten reads "9 of 10 frames pass".
        return fmt::format("{}: {}, {} of {} pass{}\n", input.name,
                           outcome.status == FileStatus::Pass ? "pass" : "FAIL", outcome.result.total.passed_frames,
                           plural(outcome.result.total.frames, "frame"),
                           reasons.empty() ? std::string() : fmt::format(" (reasons: {})", reasons));
    }

    RunReport::Write write_;
    // Several inputs: blank lines between files, and errors shown among the results.
    bool batch_;
};

// Holds no output of its own until the run ends, and hands the batch flag to each file's report.
class TextRunReport final : public RunReport {
public:
    explicit TextRunReport(bool batch) : batch_(batch) {}
    std::string begin() override { return {}; }
    std::unique_ptr<FileReport> file(Write write) override {
        return std::make_unique<TextFileReport>(std::move(write), batch_);
    }
    std::string end(const RunOutcome& outcome) override {
        // With a single input the file's own closing line already gives the result.
        if (!batch_) {
            return {};
        }
        // Compares the status with 0, so kExitPass has to be 0 for a good run to read "pass".
        // Files in error are counted apart from those that failed their checks.
        return fmt::format("\noverall: {}, {} of {} files pass, {} fail, {} could not be analysed\n",
                           outcome.exit_status() == 0 ? "pass" : "FAIL", outcome.passed, outcome.files, outcome.failed,
                           outcome.errors);
    }

private:
    bool batch_;
};

}  // namespace

std::unique_ptr<RunReport> make_text_report(bool batch) { return std::make_unique<TextRunReport>(batch); }

}  // namespace toneprobe::cli
