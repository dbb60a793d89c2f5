/*
 * Declares the options of the generate subcommand and turns what was parsed into GenerateOptions.
 * Most options are bound straight to their fields; a level in dBFS and the harmonics land in
 * GenerateValues first because they need converting. After CLI11 has parsed, finish_generate()
 * completes the stimulus, the channel count, the amplitude and the harmonics, then applies the
 * checks that span several options. Those checks read the finished channel count, so they come
 * last.
 */
#include "generate_options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "command_line_options.hpp"
#include "figures.hpp"
#include "stimulus_command_line.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// What CLI11 fills before finish_generate turns it into the options.
struct GenerateValues {
    std::vector<std::string> harmonics;
    double levelDbfs = 0;
};

// --harmonic N:DB.
std::optional<Harmonic> parse_harmonic(std::string_view text) {
    const auto pair = measure::parse_number_pair(text);
    if (!pair) {
        return std::nullopt;
    }
    const auto [number, level] = *pair;
    // Tested as doubles, so the cast below gets a whole number from 2 to 100. 2:-40 gives harmonic
    // 2 at -40 dB; 1:-40, 2.5:-40 and 2:3 are refused.
    if (number < 2 || number > 100 || std::floor(number) != number || level > 0 || level < -200) {
        return std::nullopt;
    }
    return Harmonic{.number = static_cast<unsigned>(number), .levelDb = level};
}

void add_generate(CLI::App& app, GenerateOptions& options, GenerateValues& values) {
    // expected(1) makes each --freq take one argument, so an output name after it is not read as
    // another frequency; TakeAll then gathers the repeats, and 440,880 is split at the comma.
    app.add_option("--freq", options.freqs,
                   "Tone frequency in Hz; several (comma-separated or repeated) give each channel its own")
        ->expected(1)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("HZ")
        ->check(real_number(0, 1e9));
    auto* amplitude = app.add_option("--amplitude", options.amplitude, "Peak amplitude in 16-bit units")
                          ->type_name("A")
                          ->check(real_number(0, 32767.0, true))
                          ->capture_default_str();
    app.add_option("--level-dbfs", values.levelDbfs, "Tone level in dBFS instead of --amplitude (0 dBFS: peak 32768)")
        ->type_name("DBFS")
        ->check(real_number(-200, 0, true))
        ->excludes(amplitude);
    // The text is checked here with the same parser that converts it later, so finish_generate()
    // can dereference the result without testing it.
    app.add_option("--harmonic", values.harmonics,
                   "Add harmonic N at DB relative to the tone (2:-40); repeat or comma-separate for more")
        ->type_name("N:DB")
        ->delimiter(',')
        ->check(parsed_by(parse_harmonic, "a harmonic N:DB with N from 2 to 100 and DB at most 0"));
    app.add_option("--noise-dbfs", options.noiseDbfs, "Add white Gaussian noise at this RMS level in dBFS")
        ->type_name("DBFS")
        ->check(real_number(-200, 0, true));
    app.add_option("--seed", options.seed, "Seed of the noise, for a repeatable signal")
        ->type_name("N")
        ->check(whole_number(0, kMaxU64))
        ->capture_default_str();
    app.add_option("--rate", options.rate, "Sample rate in Hz")
        ->type_name("R")
        ->check(whole_number(measure::kSampleRateRange))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "Length in seconds")
        ->type_name("S")
        ->check(real_number(0, 1e7))
        ->capture_default_str();
    app.add_option("--channels", options.channels, "Number of channels (default: one per --freq)")
        ->type_name("C")
        ->check(whole_number(measure::kChannelCountRange));
    app.add_flag("--raw", options.raw, "Write headerless 16-bit little-endian PCM instead of WAV");
    app.add_option("out", options.out, "WAV file to write (- for standard output)")->type_name("OUT.wav")->required();
    add_stimulus_options(app, options.stimulus, StimulusCommand::Generate);
}

// Checks that involve more than one option, after CLI11 has parsed them.
void check_generate(const GenerateOptions& options, bool channelsGiven) {
    // With an explicit --channels, 2 tones need 2 channels, while 1 tone may go to several.
    // Without it the count was derived from the tones and agrees already.
    if (options.freqs.size() > 1 && channelsGiven && options.freqs.size() != options.channels) {
        throw ToolError(fmt::format("generate: {} frequencies for {} channels: give one, or one per channel",
                                    options.freqs.size(), options.channels));
    }
    for (const double hz : options.freqs) {
        if (hz >= options.rate / 2.0) {
            throw ToolError(fmt::format("generate: --freq {:g} is not below half the sample rate ({:g} Hz)", hz,
                                        options.rate / 2.0));
        }
    }
}

void finish_generate(const CLI::App& generate, GenerateOptions& options, const GenerateValues& values) {
    // The count tells a given option from its default, which the value alone cannot.
    const bool channelsGiven = generate.get_option("--channels")->count() > 0;
    finish_stimulus(generate, options.stimulus, StimulusCommand::Generate);
    if (options.freqs.empty() && options.stimulus.kind == StimulusKind::None) {
        throw ToolError("generate: give --freq for tones, or --sweep or --steps (see toneprobe generate --help)");
    }
    // One channel per tone, and at least one when no --freq was given, as with a sweep.
    if (!channelsGiven) {
        options.channels = std::max(1u, static_cast<unsigned>(options.freqs.size()));
    }
    if (generate.get_option("--level-dbfs")->count() > 0) {
        // The divisor is 20 because this is an amplitude, not a power: -20 dBFS gives a tenth of
        // full scale.
        options.amplitude = measure::kFullScale * std::pow(10.0, values.levelDbfs / 20.0);
    }
    for (const std::string& text : values.harmonics) {
        options.harmonics.push_back(*parse_harmonic(text));
    }
    check_generate(options, channelsGiven);
}

}  // namespace

Subcommand add_generate_command(CLI::App& tool, GenerateOptions& options) {
    CLI::App* generate =
        tool.add_subcommand("generate", "Write a test signal (tones, harmonics, noise) as 16-bit PCM WAV or raw PCM");
    // The options bound in add_generate() refer to these fields after this function has returned,
    // so the callback's copy of the shared pointer keeps them alive. The caller's options are
    // captured by reference and must outlive the callback.
    auto values = std::make_shared<GenerateValues>();
    add_generate(*generate, options, *values);
    return {generate, [generate, &options, values] { finish_generate(*generate, options, *values); }};
}

}  // namespace toneprobe::cli
