// What the sources say about a WAV 'data' chunk that holds fewer bytes
// than it declares: found at open on a regular file, at the end of the
// stream on a pipe.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace toneprobe::sources {

inline std::string data_chunk_exceeds_input(const std::string& name, std::uint64_t declared, std::uint64_t present) {
    return fmt::format("{}: header sizes exceed the file: the 'data' chunk declares {} bytes, only {} follow", name,
                       declared, present);
}

// The same under allow_truncated: the stream ends there.
inline std::string data_chunk_cut_short(const std::string& name, std::uint64_t declared, std::uint64_t present) {
    return fmt::format("{}: the 'data' chunk is cut short: it declares {} bytes, only {} follow", name, declared,
                       present);
}

}  // namespace toneprobe::sources
