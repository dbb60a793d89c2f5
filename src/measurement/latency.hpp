// Round-trip latency: where a known broadband stimulus, a maximum-length
// sequence, begins in a recording of it, found by cross-correlation.  An
// MLS correlates with itself in one sharp peak (its circular
// autocorrelation is 2^order - 1 at lag 0 and -1 everywhere else), so the
// peak's lag is the delay to the sample, whatever the path's gain or the
// tone that follows the sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace toneprobe::measure {

// The maximum-length sequence of a 2^order - 1 period from a Galois
// shift register seeded with 1, as +amplitude and -amplitude.  Orders 10
// to 18; throws std::invalid_argument for others or an amplitude above
// 32767 or of 0.
std::vector<std::int16_t> maximum_length_sequence(unsigned order, std::int16_t amplitude);

struct Delay {
    std::uint64_t samples = 0;  // the lag of the strongest correlation: reference[0] is recording[samples]
    double refined_samples = 0;  // samples, refined between lags by a parabola through the peak and its neighbours
    double seconds = 0;          // refined_samples / sampleRate
    double clarity = 0;          // the peak against the RMS of the whole correlation
    bool inverted = false;       // the path inverts the signal's sign
};

// A peak less clear than this is not taken for the stimulus.
inline constexpr double kMinDelayClarity = 10.0;

// Finds `reference` in `recording` (one channel each) at lags 0 ...
// recording.size() - reference.size(), by a cross-correlation computed
// block by block (overlap-save through the layer's real transform).  None
// when the recording is shorter than the reference, the reference is
// silent or the peak is less clear than kMinDelayClarity (nothing of the
// stimulus came back).  Throws std::invalid_argument for a rate of 0.
// Allocates about 30 bytes per value of one block, whose length is the
// power of two from 4 times the reference's (2^16 at least) up to the one
// that holds every lag at once: about 30 MB for an order-18 sequence,
// however long the recording.
std::optional<Delay> find_delay(std::span<const std::int16_t> reference, std::span<const std::int16_t> recording,
                                std::uint32_t sampleRate);

}  // namespace toneprobe::measure
