/*
 * Measures chosen 4096-sample frames of one channel held in memory. frame_starts() turns an
 * offset, hop and count into start positions known to fit; analyse_frames() takes those positions,
 * runs the two library transforms on each frame and counts the passes, and Analysis::passed()
 * compares those counts with the number of frames. Positions are not checked again after
 * frame_starts(), so starts from elsewhere must leave a full frame before the end of the samples.
 */
#include "frame_analysis.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tool_error.hpp"

namespace toneprobe::cli {

// A check that was not asked for counts as passed. One that was must have passed on every frame,
// which also holds for an empty list: 0 equals 0.
bool Analysis::passed() const {
    const auto total = static_cast<std::uint64_t>(frames.size());
    const bool freqOk = !checks.expectHz || freqPassed == total;
    const bool magnitudeOk = !checks.magnitude() || magnitudePassed == total;
    return freqOk && magnitudeOk;
}

std::vector<std::uint64_t> frame_starts(const AudioInput& input, const FrameSelection& selection) {
    const std::uint64_t available = input.samples.size();
    if (available < kFrameLength) {
        throw ToolError(fmt::format("{}: {} samples per channel; a frame needs {}", input.name, available,
                                    kFrameLength));
    }
    // The test above keeps this subtraction from wrapping, and this one does the same for the
    // division below.
    if (selection.offset > available - kFrameLength) {
        throw ToolError(fmt::format("{}: {} samples per channel; a frame at offset {} needs {}", input.name,
                                    available, selection.offset, selection.offset + kFrameLength));
    }
    // With 10000 samples, offset 0 and hop 4096: 5904 / 4096 + 1 = 2 frames, at 0 and 4096; the
    // remaining 1808 samples are left out. The hop must not be 0.
    const std::uint64_t fit = (available - kFrameLength - selection.offset) / selection.hop + 1;
    if (selection.count && *selection.count > fit) {
        throw ToolError(fmt::format("{}: {} frame{} fit from offset {} with hop {}, {} were asked for", input.name,
                                    fit, fit == 1 ? "" : "s", selection.offset, selection.hop, *selection.count));
    }
    const std::uint64_t count = selection.count.value_or(fit);
    std::vector<std::uint64_t> starts(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        starts[i] = selection.offset + i * selection.hop;
    }
    return starts;
}

namespace {

// The library reads the frame at samples[offset]; the tool passes the
// frame's own address and offset 0, so offsets beyond int32 still work.
const std::int16_t* frame_at(const AudioInput& input, std::uint64_t start) {
    return input.samples.data() + start;
}

// ApplyFFT's whole-spectrum result for one frame.
struct Spectrum {
    std::vector<ComplexFloat> bins = std::vector<ComplexFloat>(kFrameLength);
    std::vector<std::uint32_t> power = std::vector<std::uint32_t>(TONEPROBE_REPORTED_BINS);
    PeakBins peak{};
};

void apply_fft(const AudioInput& input, std::uint64_t start, Spectrum& spectrum) {
    ApplyFFT(input.sampleRate, frame_at(input, start), 0, spectrum.bins.data(), &spectrum.peak,
             spectrum.power.data());
}

}  // namespace

Analysis analyse_frames(const AudioInput& input, const std::vector<std::uint64_t>& starts, const Checks& checks) {
    Analysis analysis;
    analysis.checks = checks;
    analysis.frames.reserve(starts.size());
    // One set of buffers serves every frame, which saves allocating them again in the loop.
    Spectrum spectrum;
    for (std::uint64_t i = 0; i < starts.size(); ++i) {
        FrameResult frame;
        frame.index = i;
        frame.start = starts[i];
        ApplyFFT256(input.sampleRate, frame_at(input, frame.start), 0, &frame.freqs, &frame.powers);
        apply_fft(input, frame.start, spectrum);
        frame.peakBin = spectrum.peak.fundamentalBin;
        if (checks.expectHz) {
            frame.freqPass = FreqCheck(*checks.expectHz, frame.freqs.fundamental) == 1;
            analysis.freqPassed += *frame.freqPass ? 1 : 0;
        }
        if (checks.magnitude()) {
            frame.magnitudePass = MagnitudeCheck(*checks.low, *checks.high, &frame.powers) == 1;
            analysis.magnitudePassed += *frame.magnitudePass ? 1 : 0;
        }
        analysis.frames.push_back(frame);
    }
    return analysis;
}

std::vector<std::uint32_t> frame_power_spectrum(const AudioInput& input, std::uint64_t start) {
    Spectrum spectrum;
    apply_fft(input, start, spectrum);
    return spectrum.power;
}

// A fundamental of 5000 and a power of 50 give 10 log10(0.01) = -20 dB. Both values are tested for
// 0 first, so neither a division by 0 nor the logarithm of 0 is reached.
std::optional<double> level_db(std::uint32_t power, std::uint32_t fundamental) {
    if (fundamental == 0) {
        return std::nullopt;
    }
    if (power == 0) {
        return -std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(static_cast<double>(power) / static_cast<double>(fundamental));
}

}  // namespace toneprobe::cli
