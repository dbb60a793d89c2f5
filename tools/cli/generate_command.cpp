#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "test_signal.hpp"
#include "tool_error.hpp"
#include "wav_format.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kBlockFrames = 8192;

// What the signal and the format can hold: refused before anything is
// written.
std::uint64_t checked_length(const GenerateOptions& options) {
    const double exact = std::round(options.seconds * options.rate);
    const std::uint64_t limit = options.raw ? std::numeric_limits<std::uint64_t>::max() / (2ull * options.channels)
                                            : max_wav_frames(options.channels);
    if (exact > static_cast<double>(limit)) {
        throw ToolError(fmt::format(
            "generate: {:g} s of {} channel{} at {} Hz is {:.0f} samples per channel; a 16-bit "
            "WAV file holds at most {} (use --raw, or fewer seconds)",
            options.seconds, options.channels, options.channels == 1 ? "" : "s", options.rate, exact, limit));
    }
    const auto count = static_cast<std::uint64_t>(exact);
    if (count == 0) {
        throw ToolError(
            fmt::format("generate: {:g} s at {} Hz is less than one sample", options.seconds, options.rate));
    }
    if (!options.raw &&
        std::uint64_t{options.rate} * 2 * options.channels > std::numeric_limits<std::uint32_t>::max()) {
        throw ToolError(fmt::format("generate: {} Hz with {} channels is more bytes per second than a WAV header holds",
                                    options.rate, options.channels));
    }
    for (const Harmonic& harmonic : options.harmonics) {
        for (const double hz : options.freqs) {
            if (harmonic.number * hz >= options.rate / 2.0) {
                throw ToolError(
                    fmt::format("generate: harmonic {} of {:g} Hz lies at {:g} Hz, not below half the "
                                "sample rate ({:g} Hz)",
                                harmonic.number, hz, harmonic.number * hz, options.rate / 2.0));
            }
        }
    }
    return count;
}

std::string describe(const GenerateOptions& options, std::uint64_t count, std::uint64_t clipped) {
    std::string tones;
    for (const double hz : options.freqs) {
        tones += fmt::format("{}{:g}", tones.empty() ? "" : ", ", hz);
    }
    std::string extras;
    for (const Harmonic& harmonic : options.harmonics) {
        extras += fmt::format(", harmonic {} at {:g} dB", harmonic.number, harmonic.levelDb);
    }
    if (options.noiseDbfs) {
        extras += fmt::format(", white noise at {:g} dBFS (seed {})", *options.noiseDbfs, options.seed);
    }
    if (clipped > 0) {
        extras += fmt::format(", {} sample{} clipped to 16 bits", clipped, clipped == 1 ? "" : "s");
    }
    return fmt::format("{}: {} Hz sine, amplitude {:g}{}, {} Hz, {} channel{}, {} samples ({:.3f} s), 16-bit PCM {}\n",
                       display_name(options.out, true), tones, options.amplitude, extras, options.rate,
                       options.channels, options.channels == 1 ? "" : "s", count,
                       static_cast<double>(count) / options.rate, options.raw ? "raw" : "WAV");
}

}  // namespace

int run_generate(const GenerateOptions& options) {
    const std::uint64_t count = checked_length(options);
    OutputFile out(options.out, options.raw ? "raw PCM file" : "WAV file", InputFiles{});
    if (!options.raw) {
        out.write(wav_header(options.channels, options.rate, count));
    }
    SignalGenerator signal(options);
    std::vector<std::int16_t> block(kBlockFrames * options.channels);
    std::string bytes;
    std::uint64_t clipped = 0;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t frames = std::min(kBlockFrames, count - done);
        const std::span<std::int16_t> samples(block.data(), frames * options.channels);
        clipped += signal.fill(samples);
        bytes.clear();
        append_pcm16(samples, bytes);
        out.write(bytes);
        done += frames;
    }
    out.commit();
    if (options.out != "-") {
        std::fputs(describe(options, count, clipped).c_str(), stdout);
    }
    return kExitPass;
}

}  // namespace toneprobe::cli
