// SHA-256 of a byte string, as lower-case hexadecimal: what the store
// records of a plan and of an input, so that a run names exactly what it
// judged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace toneprobe::store {

// Hashes bytes fed in pieces of any size.
class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    std::string hex();  // ends the hash; the object is spent afterwards

private:
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

std::string sha256_hex(std::string_view bytes);

// The hash of the file at `path`, read as it is; throws StoreError when it
// cannot be read.
std::string sha256_of_file(const std::string& path);

}  // namespace toneprobe::store
