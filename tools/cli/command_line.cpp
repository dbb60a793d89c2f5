#include "command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tool_error.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

constexpr unsigned kMaxChannels = 1024;  // libsndfile's limit

// A whole number from `least` to `most`.  The check runs on the text
// before CLI11 converts it, so "abc", "-5" and "1.5" all get one message
// that says what the option takes.
CLI::Validator whole_number(std::uint64_t least, std::uint64_t most) {
    return CLI::Validator(
        [least, most](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            errno = 0;
            const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            if (!digits || errno == ERANGE || value < least || value > most) {
                return most == std::numeric_limits<std::uint64_t>::max()
                           ? fmt::format("'{}' is not a whole number of {} or more", text, least)
                           : fmt::format("'{}' is not a whole number from {} to {}", text, least, most);
            }
            return {};
        },
        "");
}

// A finite number up to `most` and above `least` (or from `least`, when
// `includeLeast`).
CLI::Validator real_number(double least, double most, bool includeLeast = false) {
    return CLI::Validator(
        [least, most, includeLeast](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(text.c_str(), &end);
            const bool number = !text.empty() && end == text.c_str() + text.size() && errno == 0;
            const bool low = includeLeast ? value < least : value <= least;
            if (!number || !std::isfinite(value) || low || value > most) {
                return fmt::format("'{}' is not a number {} {:g} and up to {:g}", text,
                                   includeLeast ? "from" : "above", least, most);
            }
            return {};
        },
        "");
}

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Values of the options that may be left out: CLI11 fills these, and only
// the ones given (count() > 0) are copied into the option records.
struct OptionalValues {
    std::uint64_t frames = 0;
    std::uint32_t expectHz = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool json = false;
    bool csv = false;
};

void add_analyze(CLI::App& app, AnalyzeOptions& options, OptionalValues& values) {
    app.add_option("file", options.file,
                   "Audio file to check (WAV, FLAC and the other formats libsndfile reads; - for standard "
                   "input). Without it a built-in 1 kHz test tone at 48000 Hz is checked")
        ->type_name("FILE");
    app.add_option("--channel", options.channel, "Channel to analyse, from 0")
        ->type_name("N")
        ->check(whole_number(0, kMaxChannels - 1))
        ->capture_default_str();
    app.add_flag("--convert", options.convert,
                 "Convert encodings other than 16-bit PCM (float, 24/32-bit, 8-bit, ...) to 16 bits");
    app.add_option("--offset", options.selection.offset, "First sample of the first frame")
        ->type_name("SAMPLES")
        ->check(whole_number(0, kMaxU64))
        ->capture_default_str();
    app.add_option("--hop", options.selection.hop, "Samples from one frame's start to the next")
        ->type_name("SAMPLES")
        ->check(whole_number(1, kMaxU64))
        ->capture_default_str();
    app.add_option("--frames", values.frames, "Number of frames to analyse (default: as many as fit)")
        ->type_name("N")
        ->check(whole_number(1, kMaxU64));
    app.add_option("--expect", values.expectHz, "Expected frequency in Hz: adds the FreqCheck verdict")
        ->type_name("HZ")
        ->check(whole_number(1, kMaxU32));
    auto* low = app.add_option("--low", values.low, "Lower power limit: with --high adds the MagnitudeCheck verdict")
                    ->type_name("P")
                    ->check(whole_number(0, kMaxU32));
    auto* high = app.add_option("--high", values.high, "Upper power limit for MagnitudeCheck")
                     ->type_name("P")
                     ->check(whole_number(0, kMaxU32));
    low->needs(high);
    high->needs(low);
    auto* json = app.add_flag("--json", values.json, "Print one JSON document");
    auto* csv = app.add_flag("--csv", values.csv, "Print CSV, one row a frame");
    json->excludes(csv);
    auto* plot = app.add_option("--plot", options.plotPath, "Write an SVG picture of one frame's power spectrum")
                     ->type_name("FILE.svg");
    app.add_option("--plot-frame", options.plotFrame, "Frame to picture, counted from 0 among those analysed")
        ->type_name("N")
        ->check(whole_number(0, kMaxU64))
        ->needs(plot)
        ->capture_default_str();
}

void add_generate(CLI::App& app, GenerateOptions& options) {
    app.add_option("--freq", options.freqs,
                   "Tone frequency in Hz; several (comma-separated or repeated) give each channel its own")
        ->required()
        ->expected(1)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("HZ")
        ->check(real_number(0, 1e9));
    app.add_option("--amplitude", options.amplitude, "Peak amplitude in 16-bit units")
        ->type_name("A")
        ->check(real_number(0, 32767.0, true))
        ->capture_default_str();
    app.add_option("--rate", options.rate, "Sample rate in Hz")
        ->type_name("R")
        ->check(whole_number(1, static_cast<std::uint64_t>(std::numeric_limits<int>::max())))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "Length in seconds")
        ->type_name("S")
        ->check(real_number(0, 1e7))
        ->capture_default_str();
    app.add_option("--channels", options.channels, "Number of channels (default: one per --freq)")
        ->type_name("C")
        ->check(whole_number(1, kMaxChannels));
    app.add_option("out", options.out, "WAV file to write (- for standard output)")
        ->type_name("OUT.wav")
        ->required();
}

// Checks that involve more than one option, after CLI11 has parsed them.
void check_generate(const GenerateOptions& options, bool channelsGiven) {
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

// CLI11's messages can span lines; ours are one line each.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine result;
    CLI::App app{"Checks recorded tones in audio files with libtoneprobe.", "toneprobe"};
    app.set_version_flag("--version", "toneprobe " + version_string());
    app.require_subcommand(1);

    CLI::App* analyze = app.add_subcommand(
        "analyze", "Analyse 4096-sample frames of one channel: frequency, harmonics, powers and verdicts");
    OptionalValues values;
    add_analyze(*analyze, result.analyze, values);
    CLI::App* generate = app.add_subcommand("generate", "Write a sine test tone as a 16-bit PCM WAV file");
    add_generate(*generate, result.generate);

    // CLI11 would only say that a command is required.
    if (argc > 1 && argv[1][0] != '-' && std::string_view(argv[1]) != "analyze" &&
        std::string_view(argv[1]) != "generate") {
        std::fprintf(stderr, "toneprobe: '%s' is not a command: use analyze or generate (see toneprobe --help)\n",
                     argv[1]);
        result.exitStatus = kExitError;
        return result;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            result.exitStatus = app.exit(error);  // --help, --version: printed on stdout
            return result;
        }
        const char* where = analyze->parsed() ? "analyze: " : generate->parsed() ? "generate: " : "";
        const char* help = analyze->parsed() ? "toneprobe analyze --help"
                           : generate->parsed() ? "toneprobe generate --help"
                                                : "toneprobe --help";
        std::fprintf(stderr, "toneprobe: %s%s (see %s)\n", where, one_line(error.what()).c_str(), help);
        result.exitStatus = kExitError;
        return result;
    }

    if (generate->parsed()) {
        result.command = Command::Generate;
        const bool channelsGiven = generate->get_option("--channels")->count() > 0;
        if (!channelsGiven) {
            result.generate.channels = static_cast<unsigned>(result.generate.freqs.size());
        }
        check_generate(result.generate, channelsGiven);
        return result;
    }

    AnalyzeOptions& options = result.analyze;
    if (analyze->get_option("--frames")->count() > 0) {
        options.selection.count = values.frames;
    }
    if (analyze->get_option("--expect")->count() > 0) {
        options.checks.expectHz = values.expectHz;
    }
    if (analyze->get_option("--low")->count() > 0) {
        if (values.low >= values.high) {
            throw ToolError(fmt::format("analyze: --low {} must be below --high {}", values.low, values.high));
        }
        options.checks.low = values.low;
        options.checks.high = values.high;
    }
    options.output = values.json ? OutputFormat::Json : values.csv ? OutputFormat::Csv : OutputFormat::Text;
    if (options.plotPath == "-") {
        throw ToolError("analyze: --plot needs a file name; standard output carries the report");
    }
    return result;
}

}  // namespace toneprobe::cli
