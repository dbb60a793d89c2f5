// An SVG picture of one frame's power spectrum: power in dB against
// frequency, with the fundamental and its 2nd and 3rd harmonics marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toneprobe::cli {

struct SpectrumPlot {
    std::string title;                // what the picture shows, in words
    std::uint32_t sampleRate = 0;
    std::vector<std::uint32_t> power;  // the library's powers of bins 0 ... 2047
    std::uint32_t peakBin = 0;         // ApplyFFT256's bin k, the one its Hz and powers come from
};

// A complete, standalone SVG document.
std::string render_spectrum_svg(const SpectrumPlot& plot);

}  // namespace toneprobe::cli
