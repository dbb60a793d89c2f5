/*
 * Keeps a frame that failed its checks as a WAV, an SVG and a JSON file sharing one base name. The
 * constructor settles the directory once, before save() can run; save() then tests the limit,
 * checks the three target names against the run's inputs, and writes audio, picture and report in
 * that order. The object holds no running count: the caller passes how many frames of this input
 * are already kept, which is why save() can be const.
 */
#include "failure_saver.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "display_text.hpp"
#include "frame_measurement.hpp"
#include "report_fields.hpp"
#include "spectrum_plot.hpp"
#include "tool_error.hpp"
#include "wav_format.hpp"

namespace toneprobe::cli {
namespace {

// The input's file name without directory and extension, with every byte
// outside [A-Za-z0-9._-] replaced, so a saved name can never leave DIR.
std::string file_stem(const std::string& path) {
    if (path.empty()) {
        return "builtin";
    }
    if (path == "-") {
        return "stdin";
    }
    std::string base = path.substr(path.find_last_of('/') + 1);
    // The last extension goes: take.1.wav becomes take.1. A dot in first place is kept, so .wav
    // stays .wav rather than becoming empty.
    if (const std::size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) {
        base.erase(dot);
    }
    for (char& c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) {
            c = '_';
        }
    }
    // A path ending in a slash leaves nothing here, and .. has been cut to a single dot; both get
    // a usable name.
    if (base.empty() || base.find_first_not_of('.') == std::string::npos) {
        base = "input";
    }
    return base;
}

}  // namespace

FailureSaver::FailureSaver(std::string dir, std::uint64_t limit, InputFiles inputs)
    : dir_(std::move(dir)), limit_(limit), inputs_(std::move(inputs)) {
    struct stat status {};
    // An existing directory is used as it is. A stat that fails for whatever reason falls through
    // to mkdir, whose failure is the one reported.
    if (::stat(dir_.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw ToolError(fmt::format("--save-failures {}: not a directory", display_name(dir_)));
        }
        return;
    }
    if (::mkdir(dir_.c_str(), 0777) != 0) {
        throw ToolError(
            fmt::format("--save-failures {}: cannot make the directory: {}", display_name(dir_), std::strerror(errno)));
    }
}

bool FailureSaver::save(const InputDescription& input, const std::string& path, bool batch,
                        const measure::FrameReport& report,
                        std::span<const std::int16_t, measure::kFrameLength> samples,
                        std::uint64_t alreadySaved) const {
    if (alreadySaved >= limit_) {
        return false;
    }
    const std::uint32_t rate = input.stream->sample_rate;
    // Only a batch adds the 1-based position, which keeps two inputs with the same stem apart,
    // such as a/rec.wav and b/rec.wav.
    const std::string base = fmt::format("{}/{}{}-ch{}-frame{}", dir_, batch ? fmt::format("{}-", input.index + 1) : "",
                                         file_stem(path), report.channel, report.index);
    // None of the three is written when one of them would replace an input.
    for (const char* extension : {".wav", ".svg", ".json"}) {
        if (inputs_.holds(base + extension)) {
            throw ToolError(fmt::format("--save-failures: {}{} is an input; it is not overwritten",
                                        display_name(base), extension));
        }
    }

    std::string wav = wav_header(1, rate, measure::kFrameLength);
    append_pcm16(samples, wav);
    write_all_bytes(base + ".wav", wav, "failing frame's audio", inputs_);

    const measure::LibrarySpectrum spectrum = measure::library_spectrum(samples, rate);
    SpectrumPlot plot;
    plot.title = fmt::format("Power spectrum of {}, channel {}, frame {} (from {:.3f} s): failed", input.name,
                             report.channel, report.index, report.start_s);
    plot.sampleRate = rate;
    plot.power.assign(spectrum.power.begin(), spectrum.power.end());
    plot.peakBin = spectrum.bin;
    write_all_bytes(base + ".svg", render_spectrum_svg(plot), "failing frame's spectrum", inputs_);

    const Json record = {
        {"schema_version", kSchemaVersion}, {"input", input_json(input)}, {"frame", frame_json(input, report)}};
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default strict handler
    // would throw.
    write_all_bytes(base + ".json", record.dump(2, ' ', false, Json::error_handler_t::replace) + '\n',
                    "failing frame's report", inputs_);
    return true;
}

}  // namespace toneprobe::cli
