/*
 * Takes one input through a run: opens it, feeds its samples block by block to a CheckSession, and
 * lets FrameHandler pass the frames and glitches that come back to the report, the failure saver
 * and the plot. Report text gathers in a local string that is flushed to the input's output slot
 * after the header, after each block and at the end. Faults of the four caught kinds turn into an
 * Error outcome, after which the report is still closed and the slot finished. FileOutcome is
 * shared with the handler by reference, so notes from both end up in one record.
 */
#include "file_job.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "diagnostics.hpp"
#include "display_text.hpp"
#include "check_session.hpp"
#include "spectrum_plot.hpp"
#include "stdin_interrupt.hpp"
#include "test_signal.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::size_t kBlockFrames = 16384;  // sample frames read at a time

// An empty path means the built-in tone, served from memory. Standard input is opened without a
// store tap even when there is a store; other paths get the tap for their index.
std::unique_ptr<sources::SampleSource> open_input(const RunContext& context, std::size_t index,
                                                  const std::string& path, const std::string& name) {
    if (path.empty()) {
        return sources::memory_source(builtin_tone(), kBuiltinRate, 1, name);
    }
    if (context.storer == nullptr || path == "-") {
        return sources::open_source(path, name, context.options.open);
    }
    return sources::open_source(path, name, context.options.open, context.storer->tap(index));
}

// Everything that happens to each frame and each glitch as it comes.
class FrameHandler final : public measure::CheckSink {
public:
    FrameHandler(const RunContext& context, const InputDescription& input, const std::string& path, FileReport& report,
                 FileOutcome& outcome)
        : context_(context), input_(input), path_(path), report_(report), outcome_(outcome) {}

    // The frame goes to the report first, so it is reported even if saving or plotting it then
    // throws.
    void on_frame(const measure::FrameReport& frame,
                  std::span<const std::int16_t, measure::kFrameLength> samples) override {
        report_.frame(input_, frame);
        if (!frame.judgement.pass() && context_.saver != nullptr) {
            // save() returns false once savedFrames has reached the limit. With a limit of 2, the
            // third failing frame adds the note, and saveLimitNoted_ stops the fourth from adding
            // it again.
            if (context_.saver->save(input_, path_, context_.batch, frame, samples, outcome_.savedFrames)) {
                ++outcome_.savedFrames;
            } else if (!saveLimitNoted_) {
                saveLimitNoted_ = true;
                outcome_.notes.push_back(
                    fmt::format("--save-failures kept the first {} failing frames; later ones "
                                "were not saved (--save-limit)",
                                context_.saver->limit()));
            }
        }
        // Several channels can have a frame with the chosen index, so the first planned channel's
        // is taken. The plans must not be empty here.
        if (!context_.options.plotPath.empty() && frame.channel == input_.plans.front().channel &&
            frame.index == context_.options.plotFrame) {
            write_plot(frame, samples);
        }
    }

    void on_glitch(const ChannelGlitch& glitch) override { report_.glitch(input_, glitch); }

    bool plotted() const { return plotted_; }

private:
    void write_plot(const measure::FrameReport& frame, std::span<const std::int16_t, measure::kFrameLength> samples) {
        const measure::LibrarySpectrum spectrum = measure::library_spectrum(samples, input_.stream->sample_rate);
        SpectrumPlot plot;
        plot.title = fmt::format("Power spectrum of {}, channel {}, frame {} (from {:.3f} s)", input_.name,
                                 frame.channel, frame.index, frame.start_s);
        plot.sampleRate = input_.stream->sample_rate;
        plot.power.assign(spectrum.power.begin(), spectrum.power.end());
        plot.peakBin = spectrum.bin;
        write_all_bytes(context_.options.plotPath, render_spectrum_svg(plot), "spectrum picture", context_.inputs);
        // Set after the write, so check_end() counts the picture as made only when writing it did
        // not throw.
        plotted_ = true;
    }

    // The handler owns none of these; they must outlive it, as the locals and parameters of
    // analyse_input() do.
    const RunContext& context_;
    const InputDescription& input_;
    const std::string& path_;
    FileReport& report_;
    FileOutcome& outcome_;
    bool saveLimitNoted_ = false;
    bool plotted_ = false;
};

// Faults found once the stream has ended: frames asked for that never
// came, a picture of a frame that was not analysed.
void check_end(const RunContext& context, const InputDescription& input, const measure::SessionResult& result,
               const FrameHandler& handler) {
    const std::uint64_t analysed = result.channels.front().tally.frames;
    const measure::FrameSelection& selection = input.selection;
    if (selection.count && analysed < *selection.count) {
        throw ToolError(fmt::format("{}: {} frame{} fit from offset {} with hop {}, {} were asked for", input.name,
                                    analysed, analysed == 1 ? "" : "s", selection.offset, selection.hop,
                                    *selection.count));
    }
    // With 3 frames analysed the message ends in (0 to 2); with none the range is left out, as
    // analysed - 1 would wrap.
    if (!context.options.plotPath.empty() && !handler.plotted()) {
        throw ToolError(fmt::format("{}: --plot-frame {}: {} frame{} analysed{}", input.name, context.options.plotFrame,
                                    analysed, analysed == 1 ? "" : "s",
                                    analysed == 0 ? std::string() : fmt::format(" (0 to {})", analysed - 1)));
    }
}

}  // namespace

FileOutcome analyse_input(const RunContext& context, std::size_t index, const std::string& path) {
    const RoutedErrors inOrder([&](std::string_view line) { context.output.write_error(index, line); });
    InputDescription input;
    input.index = index;
    input.builtin = path.empty();
    input.name = input.builtin ? "built-in test tone" : display_name(path);
    input.selection = context.settings.selection();
    input.requirement = context.settings.requirement();
    input.device = context.settings.device();

    // The report is collected per block and written once the block is done.
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            context.output.write(index, pending);
            pending.clear();
        }
    };
    // The callback appends to pending by reference, so pending is declared first and outlives the
    // report.
    const std::unique_ptr<FileReport> report =
        context.report.file([&pending](std::string_view text) { pending.append(text); });

    // Outcome and session live outside the try block because the code after the catches needs
    // them: the notes and saved count gathered so far, and the session's partial result.
    FileOutcome outcome;
    std::optional<measure::CheckSession> session;
    try {
        const std::unique_ptr<sources::SampleSource> source = open_input(context, index, path, input.name);
        input.stream = source->info();
        input.plans = context.settings.channel_plans(input.stream->channels, input.name);
        session.emplace(input.stream->sample_rate, input.stream->channels, input.plans, input.selection,
                        input.requirement, context.options.glitches);
        // Set before begin(), so a begin() or flush() that throws does not lead to a second
        // begin() below. If opening the input or setting up the session throws instead, the flag
        // stays false and the header is written after the catches.
        input.started = true;
        report->begin(input);
        flush();

        FrameHandler handler(context, input, path, *report, outcome);
        std::vector<std::int16_t> block(kBlockFrames * input.stream->channels);
        // The loop ends when the session needs no more or read() returns 0. A short read is fine:
        // just the samples of the frames read are passed on.
        while (!session->done()) {
            const std::size_t frames = source->read(block);
            if (frames == 0) {
                break;
            }
            session->feed(std::span<const std::int16_t>(block.data(), frames * input.stream->channels), handler,
                          source->invalid_in_block());
            flush();
        }
        outcome.result = session->finish(handler);
        // The source's notes, then the tool's own (--save-failures' limit, noted as frames came), then the session's.
        outcome.notes.insert(outcome.notes.begin(), source->notes().begin(), source->notes().end());
        if (path == "-" && StdinInterrupt::raised()) {
            outcome.notes.push_back(fmt::format("{}: Ctrl-C: read up to where its writer ended it", input.name));
        }
        outcome.notes.insert(outcome.notes.end(), outcome.result.notes.begin(), outcome.result.notes.end());
        outcome.clippedByConversion = source->clipped_by_conversion();
        outcome.invalidByConversion = source->invalid_samples();
        // Runs after the notes and conversion counts are in place, so they are kept in the outcome
        // even when this throws.
        check_end(context, input, outcome.result, handler);
        outcome.status = status_of(outcome.result);
    } catch (const sources::SourceError& error) {
        outcome.status = FileStatus::Error;
        outcome.error = error.what();
    } catch (const ToolError& error) {
        outcome.status = FileStatus::Error;
        outcome.error = error.what();
    } catch (const std::invalid_argument& error) {
        outcome.status = FileStatus::Error;
        outcome.error = fmt::format("{}: {}", input.name, error.what());
    } catch (const std::bad_alloc&) {
        outcome.status = FileStatus::Error;
        outcome.error = fmt::format("{}: out of memory", input.name);
    }
    if (outcome.status == FileStatus::Error) {
        report_error(outcome.error);
        // The frames and glitches reported before the error still count.
        outcome.result = session ? session->so_far() : measure::unanalysed(input.plans, input.requirement);
    }
    try {
        if (!input.started) {
            report->begin(input);
        }
        report->end(input, outcome);
        flush();
    } catch (const ToolError& error) {
        // Standard output itself failed: nothing more can be said there.
        report_error(error.what());
        outcome.status = FileStatus::Error;
    }
    // Reached after the caught faults too, so the slot is closed for a failed input as for a good
    // one.
    context.output.finish(index);
    return outcome;
}

}  // namespace toneprobe::cli
