// A growable byte buffer that libsndfile reads and writes through its
// virtual I/O hooks, so that standard input and standard output can hold
// any format (libsndfile needs to seek, which a pipe cannot).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace toneprobe::cli {

struct MemoryStream {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

// The hooks for sf_open_virtual; user_data is a MemoryStream*.
SF_VIRTUAL_IO& memory_stream_io();

}  // namespace toneprobe::cli
