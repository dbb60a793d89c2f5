/*
 * Turns one frame into integer powers per bin with FFTW, then takes the strongest bin as the
 * fundamental and reads the harmonics at two and three times its index. Constructors allocate and
 * plan once, so later calls only execute. Calls share the object's buffers, so they must not
 * overlap.
 */
#include "fftw_pipeline.hpp"

#include <cstring>

#include "straightforward.hpp"

namespace toneprobe::bench {

FftwPipeline::FftwPipeline()
    : input_(fftwf_alloc_real(TONEPROBE_FRAME_LENGTH)),
      output_(fftwf_alloc_complex(TONEPROBE_FRAME_LENGTH / 2 + 1)),
      plan_(fftwf_plan_dft_r2c_1d(TONEPROBE_FRAME_LENGTH, input_, output_, FFTW_MEASURE)) {
    // analyse rewrites only the first kBins entries, so a harmonic beyond them reads the zero set
    // here.
    std::memset(power_, 0, sizeof power_);
}

FftwPipeline::~FftwPipeline() {
    fftwf_destroy_plan(plan_);
    fftwf_free(output_);
    fftwf_free(input_);
}

void FftwPipeline::analyse(std::uint32_t sampleRate, const std::int16_t* frame, HarmonicFreqs* freqs,
                           HarmonicPowers* powers) {
    constexpr int kFrame = TONEPROBE_FRAME_LENGTH;
    constexpr int kBins = TONEPROBE_REPORTED_BINS;
    std::int32_t sum = 0;
    for (int n = 0; n < kFrame; ++n) {
        sum += frame[n];
    }
    // The shift rounds down: a sum of -1 gives a mean of -1, not 0.
    const std::int32_t mean = sum >> 12;
    const float* window = hann_window();
    for (int n = 0; n < kFrame; ++n) {
        input_[n] = window[n] * static_cast<float>(frame[n] - mean);
    }
    fftwf_execute(plan_);
    // Round half away from zero without a libm call, so the loop vectorises.
    const auto rounded = [](float x) {
        const auto t = static_cast<std::int32_t>(x);
        const float fraction = x - static_cast<float>(t);
        return t + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
    };
    for (int k = 0; k < kBins; ++k) {
        const auto a = static_cast<std::uint32_t>(rounded(output_[k][0]) >> 12);
        const auto b = static_cast<std::uint32_t>(rounded(output_[k][1]) >> 12);
        // Unsigned wraparound keeps negative parts right: -3 becomes 2^32 - 3, whose square is 9.
        power_[k] = a * a + b * b;
    }
    std::uint32_t best = power_[0];
    for (int k = 1; k < kBins; ++k) {
        best = power_[k] > best ? power_[k] : best;
    }
    int bin = 0;
    // Ties go to the lowest bin.
    while (power_[bin] != best) {
        ++bin;
    }
    const float f = static_cast<float>(sampleRate) / 4096.0f * static_cast<float>(bin);
    freqs->fundamental = static_cast<std::uint32_t>(f);
    // Doubled before truncation: at 48000 Hz bin 86 is 1007.8125 Hz, giving 1007 and 2015.
    freqs->second = static_cast<std::uint32_t>(f + f);
    freqs->third = static_cast<std::uint32_t>(f * 3.0f);
    powers->fundamental = best;
    powers->second = power_[2 * bin];
    powers->third = 3 * bin < kFrame ? power_[3 * bin] : 0;
}

// Planning with FFTW_MEASURE overwrites the array, so fill it after construction.
FftwComplex::FftwComplex(std::uint32_t log2Size)
    : data_(fftwf_alloc_complex(std::size_t{1} << log2Size)),
      plan_(fftwf_plan_dft_1d(1 << log2Size, data_, data_, FFTW_FORWARD, FFTW_MEASURE)) {}

FftwComplex::~FftwComplex() {
    fftwf_destroy_plan(plan_);
    fftwf_free(data_);
}

}  // namespace toneprobe::bench
