#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "tone.hpp"
#include "tool_error.hpp"
#include "wav_writer.hpp"

namespace toneprobe::cli {

namespace {

// A RIFF file's sizes are 32-bit: the samples must leave room for the header.
constexpr std::uint64_t kMaxWavDataBytes = std::numeric_limits<std::uint32_t>::max() - 64;

}  // namespace

int run_generate(const GenerateOptions& options) {
    const double exact = options.seconds * options.rate;
    const std::uint64_t bytesPerFrame = 2ull * options.channels;
    if (exact / 2 * static_cast<double>(bytesPerFrame) > static_cast<double>(kMaxWavDataBytes)) {
        throw ToolError(fmt::format("generate: {:g} s of {} channels at {} Hz is too long for a WAV file",
                                    options.seconds, options.channels, options.rate));
    }
    const auto count = static_cast<std::uint64_t>(std::llround(exact));
    if (count == 0) {
        throw ToolError(fmt::format("generate: {:g} s at {} Hz is less than one sample", options.seconds,
                                    options.rate));
    }

    std::vector<std::int16_t> interleaved(count * options.channels);
    for (unsigned c = 0; c < options.channels; ++c) {
        const double hz = options.freqs[options.freqs.size() == 1 ? 0 : c];
        const std::vector<std::int16_t> channel = sine_samples(hz, options.amplitude, options.rate, count);
        for (std::uint64_t n = 0; n < count; ++n) {
            interleaved[n * options.channels + c] = channel[n];
        }
    }
    write_all_bytes(options.out, encode_wav16(interleaved, options.channels, options.rate), "WAV file");

    if (options.out != "-") {
        std::string tones;
        for (const double hz : options.freqs) {
            tones += fmt::format("{}{:g}", tones.empty() ? "" : ", ", hz);
        }
        std::fputs(fmt::format("{}: {} Hz sine, amplitude {:g}, {} Hz, {} channel{}, {} samples ({:.3f} s), "
                               "16-bit PCM WAV\n",
                               options.out, tones, options.amplitude, options.rate, options.channels,
                               options.channels == 1 ? "" : "s", count, static_cast<double>(count) / options.rate)
                       .c_str(),
                   stdout);
    }
    return kExitPass;
}

}  // namespace toneprobe::cli
