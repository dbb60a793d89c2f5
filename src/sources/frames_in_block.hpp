// How many whole sample frames a caller's block holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace toneprobe::sources {

// Throws std::invalid_argument for a block smaller than one frame: a read
// into it could only return 0, which means the end of the stream.
inline std::size_t frames_in_block(std::span<const std::int16_t> block, unsigned channels) {
    const std::size_t frames = block.size() / channels;
    if (frames == 0) {
        throw std::invalid_argument("a block for read() must hold at least one sample frame");
    }
    return frames;
}

}  // namespace toneprobe::sources
