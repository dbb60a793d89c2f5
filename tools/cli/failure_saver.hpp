// --save-failures DIR: each failing frame kept as three files, its audio
// (a 16-bit WAV of the frame's 4096 samples), the library's spectrum of it
// (SVG) and its report (JSON), named after the input, channel and frame:
// rec-ch0-frame12.wav, .svg, .json (with several inputs, prefixed by the
// input's position: 2-rec-ch0-frame12.wav).  At most `limit` frames per
// input are kept, so an endless failing stream cannot fill the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "byte_files.hpp"
#include "report.hpp"

namespace toneprobe::cli {

class FailureSaver {
public:
    // `inputs`: what the run reads, none of which may be overwritten.
    // Makes `dir` when it does not exist (its parent must); throws
    // ToolError when it cannot.
    FailureSaver(std::string dir, std::uint64_t limit, InputFiles inputs);

    // Saves one failing frame of `input` (whose path is `path`; empty for
    // the built-in tone).  Returns false, saving nothing, once the input has
    // reached the limit.  Throws ToolError when a file cannot be written.
    bool save(const InputDescription& input, const std::string& path, bool batch, const measure::FrameReport& report,
              std::span<const std::int16_t, measure::kFrameLength> samples, std::uint64_t alreadySaved) const;

    std::uint64_t limit() const { return limit_; }

private:
    std::string dir_;
    std::uint64_t limit_;
    InputFiles inputs_;
};

}  // namespace toneprobe::cli
