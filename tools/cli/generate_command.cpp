/*
 * Writes a test signal as 16-bit PCM: tones with harmonics and noise, or a sweep or stepped sine.
 * run_generate() first fixes the length and checks that the format can hold it, so options refused
 * there fail before the output is opened; then it writes the header, which needs the length in
 * advance, and the samples in blocks. Tones are generated block by block, while a sweep or steps
 * are made whole in memory and copied to every channel. The output is committed after the last
 * block, and a summary is printed unless the audio itself went to standard output.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "sweep.hpp"
#include "test_signal.hpp"
#include "tool_error.hpp"
#include "wav_format.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kBlockFrames = 8192;

// What the format can hold for `count` sample frames (the signal's length,
// `seconds`): refused before anything is written.
void check_format(const GenerateOptions& options, double seconds, double count) {
    // A sample takes two bytes per channel. For raw PCM the bound is what a 64-bit byte count can
    // express; a WAV file has its own from max_wav_frames().
    const std::uint64_t limit = options.raw ? std::numeric_limits<std::uint64_t>::max() / (2ull * options.channels)
                                            : max_wav_frames(options.channels);
    if (count > static_cast<double>(limit)) {
        throw ToolError(fmt::format(
            "generate: {:g} s of {} channel{} at {} Hz is {:.0f} samples per channel; a 16-bit "
            "WAV file holds at most {} (use --raw, or fewer seconds)",
            seconds, options.channels, options.channels == 1 ? "" : "s", options.rate, count, limit));
    }
    // A length can round to nothing: 0.00001 s at 44100 Hz is 0.441 samples, which becomes 0.
    if (count == 0) {
        throw ToolError(fmt::format("generate: {:g} s at {} Hz is less than one sample", seconds, options.rate));
    }
    // The header's byte-rate field has 32 bits. The product is widened to 64 bits first so that it
    // cannot wrap below the limit it is compared with; 48000 Hz with 2 channels gives 192000.
    if (!options.raw &&
        std::uint64_t{options.rate} * 2 * options.channels > std::numeric_limits<std::uint32_t>::max()) {
        throw ToolError(fmt::format("generate: {} Hz with {} channels is more bytes per second than a WAV header holds",
                                    options.rate, options.channels));
    }
}

// The tones' length, and what their harmonics need.
std::uint64_t checked_length(const GenerateOptions& options) {
    // Rounded to whole samples, and kept as a double until check_format() has refused what is too
    // large, so the cast at the end works on a value in range.
    const double exact = std::round(options.seconds * options.rate);
    check_format(options, options.seconds, exact);
    for (const Harmonic& harmonic : options.harmonics) {
        for (const double hz : options.freqs) {
            // At 48000 Hz, harmonic 3 of 10000 Hz would lie at 30000 Hz, above the 24000 Hz limit,
            // and would fold back to 18000 Hz. Each harmonic is tried with each tone.
            if (harmonic.number * hz >= options.rate / 2.0) {
                throw ToolError(
                    fmt::format("generate: harmonic {} of {:g} Hz lies at {:g} Hz, not below half the "
                                "sample rate ({:g} Hz)",
                                harmonic.number, hz, harmonic.number * hz, options.rate / 2.0));
            }
        }
    }
    return static_cast<std::uint64_t>(exact);
}

// The sweep or the steps in words, and their length; the layer refuses
// parameters a stimulus cannot have.
struct StimulusLayout {
    std::string description;
    std::uint64_t frames = 0;
};

// Planning alone: no samples are made here. A std::invalid_argument thrown for unusable parameters
// becomes a ToolError with the command's name in front.
StimulusLayout stimulus_layout(const StimulusOptions& stimulus) {
    try {
        if (stimulus.kind == StimulusKind::Sweep) {
            const measure::SweepParameters& p = stimulus.sweep;
            const measure::SweepShape shape = measure::sweep_shape(p);
            return {fmt::format("synchronised exponential sweep {:g} to {:g} Hz, {:.6f} s (--seconds {:g}), {:g} dBFS, "
                                "{:g} s of silence before and {:g} s after",
                                p.f1_hz, p.f2_hz, shape.duration_seconds(), p.seconds, p.level_dbfs, p.lead_seconds,
                                p.tail_seconds),
                    shape.total_samples()};
        }
        const measure::StepParameters& p = stimulus.steps;
        const measure::StepPlan plan = measure::step_plan(p);
        // The frame count is lead plus steps times step length plus tail, for instance 100 + 10 *
        // 50 + 200 = 800. make_steps() has to return at least that many samples, because
        // run_generate() indexes them up to this count.
        return {fmt::format("stepped sine {:g} to {:g} Hz, {} steps ({} per octave) of {:g} s settling {:g} s, "
                            "{:g} dBFS, {:g} s of silence before and {:g} s after",
                            p.f1_hz, p.f2_hz, plan.frequencies_hz.size(), p.per_octave, p.step_seconds,
                            p.settle_seconds, p.level_dbfs, p.lead_seconds, p.tail_seconds),
                plan.lead_samples + plan.frequencies_hz.size() * plan.step_samples + plan.tail_samples};
    } catch (const std::invalid_argument& error) {
        throw ToolError(fmt::format("generate: {}", error.what()));
    }
}

// One channel of the stimulus, from parameters stimulus_layout took.
std::vector<std::int16_t> stimulus_samples(const StimulusOptions& stimulus) {
    return stimulus.kind == StimulusKind::Sweep ? measure::make_sweep(stimulus.sweep)
                                                : measure::make_steps(stimulus.steps);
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

std::string describe_stimulus(const GenerateOptions& options, const std::string& stimulus, std::uint64_t count) {
    return fmt::format("{}: {}, {} Hz, {} channel{}, {} samples ({:.3f} s), 16-bit PCM {}\n",
                       display_name(options.out, true), stimulus, options.rate, options.channels,
                       options.channels == 1 ? "" : "s", count, static_cast<double>(count) / options.rate,
                       options.raw ? "raw" : "WAV");
}

}  // namespace

int run_generate(const GenerateOptions& options) {
    const bool tones = options.stimulus.kind == StimulusKind::None;
    StimulusLayout layout;
    std::uint64_t count = 0;
    if (tones) {
        count = checked_length(options);
    } else {
        layout = stimulus_layout(options.stimulus);
        count = layout.frames;
        check_format(options, static_cast<double>(count) / options.rate, static_cast<double>(count));
    }
    // The empty InputFiles says that this command reads no files an output could replace.
    OutputFile out(options.out, options.raw ? "raw PCM file" : "WAV file", InputFiles{});
    if (!options.raw) {
        out.write(wav_header(options.channels, options.rate, count));
    }
    // One of these two is filled, depending on the kind; the loop tells them apart by whether
    // signal holds a value.
    std::optional<SignalGenerator> signal;
    std::vector<std::int16_t> stimulus;
    if (tones) {
        signal.emplace(options);
    } else {
        stimulus = stimulus_samples(options.stimulus);
    }
    std::vector<std::int16_t> block(kBlockFrames * options.channels);
    std::string bytes;
    std::uint64_t clipped = 0;
    for (std::uint64_t done = 0; done < count;) {
        // The last block is cut to what is left: 20000 samples per channel go out as 8192, 8192
        // and 3616.
        const std::uint64_t frames = std::min(kBlockFrames, count - done);
        const std::span<std::int16_t> samples(block.data(), frames * options.channels);
        if (signal) {
            clipped += signal->fill(samples);
        } else {
            // The stimulus on every channel.
            for (std::uint64_t i = 0; i < samples.size(); ++i) {
                // Samples are interleaved, so i / channels is the position in time: with 2
                // channels, i = 4 and i = 5 both read stimulus[done + 2].
                samples[i] = stimulus[done + i / options.channels];
            }
        }
        bytes.clear();
        append_pcm16(samples, bytes);
        out.write(bytes);
        done += frames;
    }
    out.commit();
    if (options.out != "-") {
        const std::string text = tones ? describe(options, count, clipped)
                                       : describe_stimulus(options, layout.description, count);
        std::fputs(text.c_str(), stdout);
    }
    return kExitPass;
}

}  // namespace toneprobe::cli
