/*
 * Lays out what is played as one interleaved 16-bit buffer, with the frame positions the recording
 * side needs to cut and time what comes back. make_stimulus puts the tone between two sequences;
 * make_response_stimulus puts the samples from layer_stimulus after the same settling silence and
 * leaves the sequence empty. Both work out the positions first, fill the buffer with zeros and
 * write the signal over it, so the pauses and the tail are what stays untouched. A gap is spliced
 * in last, over the finished signal.
 */
#include "loopback_stimulus.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "figures.hpp"
#include "latency.hpp"
#include "sweep.hpp"
#include "test_signal.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr double kLeadSeconds = 0.5;  // a shorter start lost samples on PulseAudio
constexpr double kPauseSeconds = 0.1;
// The tone is played this much longer at each end than the part that is
// judged: a path that smooths the tone's edges (a resampler, a codec's
// filters) then leaves the judged part steady, where its edges would
// read as clicks.
constexpr double kToneMarginSeconds = 0.02;
constexpr unsigned kSequenceOrder = 14;  // 16383 samples: 0.34 s at 48 kHz

std::uint64_t frames_of(double seconds, std::uint32_t rate) {
    // Rounded to the nearest frame: 0.0001 s at 48 kHz is 4.8, so 5 frames. The seconds must not
    // be negative, as the result is unsigned.
    return static_cast<std::uint64_t>(std::llround(seconds * rate));
}

// Silences `frames` frames of `samples` from frame `from`.
void splice_silence(std::span<std::int16_t> samples, unsigned channels, std::uint64_t from, std::uint64_t frames) {
    // Frames become samples here: with 2 channels, 10 frames from frame 100 clear samples 200 to
    // 219. The range has to lie inside `samples`.
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(from * channels),
                static_cast<std::ptrdiff_t>(frames * channels), std::int16_t{0});
}

// One channel of the layer's stimulus, and where its sweep or steps begin
// and end.
struct LayerStimulus {
    std::vector<std::int16_t> samples;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

LayerStimulus layer_stimulus(const StimulusOptions& stimulus) {
    try {
        if (stimulus.kind == StimulusKind::Sweep) {
            const measure::SweepShape shape = measure::sweep_shape(stimulus.sweep);
            return {measure::make_sweep(stimulus.sweep), shape.lead_samples, shape.lead_samples + shape.sweep_samples};
        }
        // Every kind but Sweep comes here, so None must not be passed in. Ten steps of 4800
        // samples after a lead of 2400 end at 2400 + 48000 = 50400, one past the last.
        const measure::StepPlan plan = measure::step_plan(stimulus.steps);
        return {measure::make_steps(stimulus.steps), plan.lead_samples,
                plan.lead_samples + plan.frequencies_hz.size() * plan.step_samples};
    } catch (const std::invalid_argument& error) {
        throw ToolError(fmt::format("loopback: {}", error.what()));
    }
}

}  // namespace

Stimulus make_stimulus(const LoopbackOptions& options, const std::vector<double>& freqs) {
    const unsigned channels = options.channels;
    // -12 dBFS is a factor of 10^-0.6, about 0.251. The cap keeps a level at or above full scale
    // within 16 bits, and the cast to int16_t below relies on it.
    const double amplitude = std::min(32767.0, measure::kFullScale * std::pow(10.0, options.levelDbfs / 20.0));
    Stimulus stimulus;
    // At the tone's level, or one step of a 16-bit sample where the tone is
    // quieter: the correlation over its 16383 samples finds it far below
    // the noise of a path.
    const auto sequenceAmplitude = static_cast<std::int16_t>(std::max(1.0, std::round(amplitude)));
    stimulus.sequence = measure::maximum_length_sequence(kSequenceOrder, sequenceAmplitude);
    // At 48 kHz with a 2 s tone, the first sequence starts at 24000, the tone at 24000 + 16383 +
    // 4800 = 45183 and the second sequence at 145983; there are 191166 frames in all, the last
    // 28800 silent.
    stimulus.sequenceStart = frames_of(kLeadSeconds, options.rate);
    stimulus.toneStart = stimulus.sequenceStart + stimulus.sequence.size() + frames_of(kPauseSeconds, options.rate);
    stimulus.toneFrames = frames_of(options.seconds, options.rate);
    stimulus.secondSequenceStart = stimulus.toneStart + stimulus.toneFrames + frames_of(kPauseSeconds, options.rate);
    stimulus.frames =
        stimulus.secondSequenceStart + stimulus.sequence.size() + frames_of(kMaxLatencySeconds + 0.1, options.rate);
    stimulus.samples.assign(stimulus.frames * channels, 0);

    for (const std::uint64_t start : {stimulus.sequenceStart, stimulus.secondSequenceStart}) {
        for (std::size_t n = 0; n < stimulus.sequence.size(); ++n) {
            std::fill_n(stimulus.samples.begin() + static_cast<std::ptrdiff_t>((start + n) * channels), channels,
                        stimulus.sequence[n]);
        }
    }
    GenerateOptions tone;
    tone.freqs = freqs;
    tone.amplitude = amplitude;
    tone.rate = options.rate;
    tone.channels = channels;
    SignalGenerator generator(tone);
    // 960 frames at 48 kHz, well inside the 4800 of each pause, so the lengthened tone does not
    // reach either sequence.
    const std::uint64_t margin = frames_of(kToneMarginSeconds, options.rate);
    generator.fill(std::span(stimulus.samples.data() + (stimulus.toneStart - margin) * channels,
                             (stimulus.toneFrames + 2 * margin) * channels));
    // The margins are left out, so the gap's time counts from the start of the judged part.
    const std::span<std::int16_t> toneSamples(stimulus.samples.data() + stimulus.toneStart * channels,
                                              stimulus.toneFrames * channels);
    if (options.gapAtSeconds) {
        const std::uint64_t from = frames_of(*options.gapAtSeconds, options.rate);
        const std::uint64_t to = std::min(stimulus.toneFrames, from + frames_of(options.gapMs / 1000.0, options.rate));
        splice_silence(toneSamples, channels, from, to - from);
    }
    return stimulus;
}

Stimulus make_response_stimulus(const LoopbackOptions& options) {
    const unsigned channels = options.channels;
    const LayerStimulus layer = layer_stimulus(options.response.stimulus);
    Stimulus stimulus;
    stimulus.sequenceStart = frames_of(kLeadSeconds, options.rate);
    stimulus.toneStart = stimulus.sequenceStart;
    stimulus.toneFrames = layer.samples.size() + frames_of(kMaxLatencySeconds + 0.1, options.rate);
    stimulus.frames = stimulus.toneStart + stimulus.toneFrames;
    // There is no second sequence, and play_and_record returns before using this when the sequence
    // is empty. It does use sequenceStart, to tell which faults count.
    stimulus.secondSequenceStart = stimulus.frames;
    stimulus.samples.assign(stimulus.frames * channels, 0);
    for (std::size_t n = 0; n < layer.samples.size(); ++n) {
        std::fill_n(stimulus.samples.begin() + static_cast<std::ptrdiff_t>((stimulus.toneStart + n) * channels),
                    channels, layer.samples[n]);
    }
    if (options.gapAtSeconds) {
        const std::uint64_t from = layer.start + frames_of(*options.gapAtSeconds, options.rate);
        const std::uint64_t frames = frames_of(options.gapMs / 1000.0, options.rate);
        // A gap may end exactly where the sweep or steps end. With start 4800 and end 52800 at 48
        // kHz, 100 ms at 0.9 s runs from 48000 to 52800 and is taken; 101 ms reaches 52848 and is
        // refused.
        if (from + frames > layer.end) {
            throw ToolError(fmt::format("loopback: --splice-gap {:g}:{:g} does not lie inside the {:g} s {}",
                                        *options.gapAtSeconds, options.gapMs,
                                        static_cast<double>(layer.end - layer.start) / options.rate,
                                        options.response.stimulus.kind == StimulusKind::Sweep ? "sweep" : "steps"));
        }
        // `from` counts from the layer's first sample, so toneStart is added to step over the
        // settling silence.
        splice_silence(stimulus.samples, channels, stimulus.toneStart + from, frames);
    }
    return stimulus;
}

}  // namespace toneprobe::cli
