#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "report.hpp"
#include "tone.hpp"

namespace toneprobe::cli {
namespace {

// Columns of text, each right-aligned to its widest cell.
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

    void render(std::string& out) const {
        std::vector<std::size_t> widths(rows_.front().size(), 0);
        for (const auto& row : rows_) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                widths[c] = std::max(widths[c], row[c].size());
            }
        }
        for (const auto& row : rows_) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) {
                fmt::format_to(std::back_inserter(line), "{}{:>{}}", c == 0 ? "" : "  ", row[c], widths[c]);
            }
            out += line;
            out += '\n';
        }
    }

private:
    std::vector<std::vector<std::string>> rows_;
};

std::string db_cell(std::optional<double> level) {
    if (!level) {
        return "n/a";
    }
    if (std::isinf(*level)) {
        return "-inf";
    }
    return fmt::format("{:.1f}", *level);
}

std::string verdict_cell(std::optional<bool> pass) { return *pass ? "pass" : "FAIL"; }

std::string describe_input(const AudioInput& input) {
    const double seconds = start_seconds(input.samples.size(), input.sampleRate);
    std::string channels = fmt::format("{} channel{}", input.channels, input.channels == 1 ? "" : "s");
    if (input.builtin) {
        return fmt::format("input: built-in test tone (no file given): {:g} Hz sine, amplitude {:g}, {} Hz, {}, "
                           "{} samples ({:.3f} s)",
                           kBuiltinToneHz, kBuiltinAmplitude, input.sampleRate, channels, input.samples.size(),
                           seconds);
    }
    return fmt::format("input: {}: {}, {}, {} Hz, {}, {} samples per channel ({:.3f} s)", input.name, input.format,
                       input.encoding, input.sampleRate, channels, input.samples.size(), seconds);
}

}  // namespace

std::string text_report(const Report& report) {
    const AudioInput& input = report.input;
    const Analysis& analysis = report.analysis;
    const Checks& checks = analysis.checks;
    std::string out = describe_input(input) + '\n';
    if (input.converted) {
        out += fmt::format("converted: {} to 16-bit PCM by --convert ({} sample{} clipped)\n", input.encoding,
                           input.clippedSamples, input.clippedSamples == 1 ? "" : "s");
    }
    out += fmt::format("analysed: channel {}, {} frame{} of {} samples from offset {}, hop {}\n", input.channel,
                       analysis.frames.size(), analysis.frames.size() == 1 ? "" : "s", kFrameLength,
                       report.selection.offset, report.selection.hop);
    out += "bin: strongest of bins 1-2047; Hz and power: fundamental (f), 2nd and 3rd harmonic; "
           "dB: harmonic relative to f\n\n";

    std::vector<std::string> header{"frame",    "start s",  "bin",   "f Hz",   "f power", "2nd Hz",
                                    "2nd power", "2nd dB",  "3rd Hz", "3rd power", "3rd dB"};
    if (checks.expectHz) {
        header.emplace_back("FreqCheck");
    }
    if (checks.magnitude()) {
        header.emplace_back("MagnitudeCheck");
    }
    Table table(header);
    for (const FrameResult& frame : analysis.frames) {
        std::vector<std::string> row{
            fmt::format("{}", frame.index),
            fmt::format("{:.3f}", start_seconds(frame.start, input.sampleRate)),
            fmt::format("{}", frame.peakBin),
            fmt::format("{}", frame.freqs.fundamental),
            fmt::format("{}", frame.powers.fundamental),
            fmt::format("{}", frame.freqs.second),
            fmt::format("{}", frame.powers.second),
            db_cell(level_db(frame.powers.second, frame.powers.fundamental)),
            fmt::format("{}", frame.freqs.third),
            fmt::format("{}", frame.powers.third),
            db_cell(level_db(frame.powers.third, frame.powers.fundamental)),
        };
        if (frame.freqPass) {
            row.push_back(verdict_cell(frame.freqPass));
        }
        if (frame.magnitudePass) {
            row.push_back(verdict_cell(frame.magnitudePass));
        }
        table.add(std::move(row));
    }
    table.render(out);

    const std::size_t total = analysis.frames.size();
    if (checks.expectHz || checks.magnitude()) {
        out += '\n';
    }
    if (checks.expectHz) {
        out += fmt::format("FreqCheck({}): {}, {} of {} frames pass\n", *checks.expectHz,
                           analysis.freqPassed == total ? "pass" : "FAIL", analysis.freqPassed, total);
    }
    if (checks.magnitude()) {
        out += fmt::format("MagnitudeCheck({}, {}): {}, {} of {} frames pass\n", *checks.low, *checks.high,
                           analysis.magnitudePassed == total ? "pass" : "FAIL", analysis.magnitudePassed, total);
    }
    return out;
}

}  // namespace toneprobe::cli
