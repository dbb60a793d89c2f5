/*
 * Puts each call to ApplyFFT256 made through this wrapper behind one mutex, held until the result
 * is returned.
 */
#include "serialised_apply_fft256.hpp"

#include <mutex>

namespace toneprobe::measure {
namespace {

// Constructed on first use, so a call during static initialisation also finds it ready.
std::mutex& apply_fft256_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::int32_t serialised_apply_fft256(std::uint32_t sampleRate, const std::int16_t* samples, std::int32_t offset,
                                     HarmonicFreqs* freqs, HarmonicPowers* powers) {
    const std::lock_guard<std::mutex> guard(apply_fft256_lock());
    return ApplyFFT256(sampleRate, samples, offset, freqs, powers);
}

}  // namespace toneprobe::measure
