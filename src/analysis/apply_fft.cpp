// ApplyFFT: the frame pipeline in the caller's buffers, reporting the
// strongest non-DC bin and its double.
#include "frame_pipeline.hpp"

extern "C" std::int32_t ApplyFFT(std::uint32_t /*sampleRate: results are bin numbers*/,
                                 const std::int16_t* samples, std::int32_t offset,
                                 ComplexFloat* spectrum, PeakBins* peak, std::uint32_t* power) {
    using namespace toneprobe::analysis;
    const std::uint32_t highest =
        run_frame_pipeline(toneprobe::active_kernels(), samples + offset, spectrum, SpectrumUse::kept, power);
    // The DC bin never competes: bin 0 starts as the candidate with power 0.
    const Peak strongest = find_peak(power, 0, highest);
    peak->fundamentalBin = strongest.bin;
    peak->secondBin = 2 * strongest.bin;
    return 1;
}
