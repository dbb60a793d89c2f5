// A look at a WAV file's chunk sizes before libsndfile decodes it.
//
// libsndfile quietly shortens a chunk that claims more bytes than the file
// holds, so a recording cut off mid-write would be analysed as if it were
// whole.  The tool refuses such a file instead, and says which chunk is cut.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace toneprobe::cli {

struct WaveLayout {
    bool isWave = false;                      // a RIFF (or RIFX) WAVE file
    std::optional<std::uint64_t> dataBytes;  // the data chunk's declared size
};

// Walks the chunks of a RIFF/RIFX WAVE file.  Returns {isWave = false} for
// any other content, which is left to libsndfile.  Throws ToolError naming
// `name` when the header is cut short or a declared size runs past the end
// of the file.  A data size of 0xFFFFFFFF (a writer that could not seek
// back to fill it in) is taken as "to the end of the file".
WaveLayout check_wave_layout(std::span<const unsigned char> bytes, const std::string& name);

}  // namespace toneprobe::cli
