#include <fmt/format.h>

#include "audio_input.hpp"
#include "byte_files.hpp"
#include "commands.hpp"
#include "frame_analysis.hpp"
#include "report.hpp"
#include "spectrum_plot.hpp"
#include "tone.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

AudioInput load_input(const AnalyzeOptions& options) {
    if (!options.file.empty()) {
        return read_audio_file(options.file, options.channel, options.convert);
    }
    AudioInput tone = builtin_tone();
    if (options.channel >= tone.channels) {
        throw ToolError(fmt::format("{}: has 1 channel (0); there is no channel {}", tone.name, options.channel));
    }
    return tone;
}

void write_plot(const AnalyzeOptions& options, const AudioInput& input, const Analysis& analysis) {
    const FrameResult& frame = analysis.frames[options.plotFrame];
    SpectrumPlot plot;
    plot.title = fmt::format("Power spectrum of {}, channel {}, frame {} (from {:.3f} s)", input.name,
                             input.channel, frame.index, start_seconds(frame.start, input.sampleRate));
    plot.sampleRate = input.sampleRate;
    plot.power = frame_power_spectrum(input, frame.start);
    plot.peakBin = frame.peakBin;
    write_all_bytes(options.plotPath, render_spectrum_svg(plot), "spectrum picture");
}

}  // namespace

int run_analyze(const AnalyzeOptions& options) {
    const AudioInput input = load_input(options);
    const std::vector<std::uint64_t> starts = frame_starts(input, options.selection);
    if (!options.plotPath.empty() && options.plotFrame >= starts.size()) {
        throw ToolError(fmt::format("{}: --plot-frame {}: {} frame{} analysed (0 to {})", input.name,
                                    options.plotFrame, starts.size(), starts.size() == 1 ? "" : "s",
                                    starts.size() - 1));
    }
    const Analysis analysis = analyse_frames(input, starts, options.checks);

    const Report report{input, options.selection, analysis};
    std::string output;
    switch (options.output) {
        case OutputFormat::Text: output = text_report(report); break;
        case OutputFormat::Json: output = json_report(report); break;
        case OutputFormat::Csv: output = csv_report(report); break;
    }
    // The picture first: if it cannot be written the run fails as a whole
    // and prints no report that would look complete.
    if (!options.plotPath.empty()) {
        write_plot(options, input, analysis);
    }
    write_all_bytes("-", output, "report");
    return analysis.passed() ? kExitPass : kExitVerdictFailed;
}

}  // namespace toneprobe::cli
