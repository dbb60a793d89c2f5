// What a user would write instead of the library, with FFTW: the same
// integer DC removal and window, a real-input transform (about half the
// arithmetic of a complex one), and power and peak loops written to
// vectorise.  Its numbers are not the library's: it is a speed reference.
#pragma once

#include <fftw3.h>

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::bench {

class FftwPipeline {
public:
    FftwPipeline();
    ~FftwPipeline();
    FftwPipeline(const FftwPipeline&) = delete;
    FftwPipeline& operator=(const FftwPipeline&) = delete;

    void analyse(std::uint32_t sampleRate, const std::int16_t* frame, HarmonicFreqs* freqs,
                 HarmonicPowers* powers);

private:
    float* input_;
    fftwf_complex* output_;
    fftwf_plan plan_;
    std::uint32_t power_[TONEPROBE_FRAME_LENGTH];
};

// FFTW's in-place complex transform of 2^log2Size points, planned with
// FFTW_MEASURE.
class FftwComplex {
public:
    explicit FftwComplex(std::uint32_t log2Size);
    ~FftwComplex();
    FftwComplex(const FftwComplex&) = delete;
    FftwComplex& operator=(const FftwComplex&) = delete;

    ComplexFloat* data() { return reinterpret_cast<ComplexFloat*>(data_); }
    void run() { fftwf_execute(plan_); }

private:
    fftwf_complex* data_;
    fftwf_plan plan_;
};

}  // namespace toneprobe::bench
