// The SHA-256 of an input file, taken from the bytes its source reads as
// the analysis goes and finished by reading only what the source did not
// (a chunk after the samples, the rest after --frames): a recording is read
// from the disk once, not once to judge and again to hash.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sha256.hpp"

namespace toneprobe::cli {

class InputHasher {
public:
    // A piece the source read at `offset`; hashed as far as it continues
    // what is hashed already.
    void see(std::uint64_t offset, std::span<const unsigned char> bytes);

    // The hash of the file at `path`, reading it from where the pieces
    // stopped; throws store::StoreError when it cannot be read.  Ends the
    // hash.
    std::string finish(const std::string& path);

private:
    store::Sha256 hash_;
    std::uint64_t hashed_ = 0;  // the bytes from the start hashed so far
};

}  // namespace toneprobe::cli
