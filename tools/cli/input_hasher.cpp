#include "input_hasher.hpp"

#include <string_view>

namespace toneprobe::cli {

void InputHasher::see(std::uint64_t offset, std::span<const unsigned char> bytes) {
    if (offset > hashed_ || offset + bytes.size() <= hashed_) {
        return;  // past a gap (a skip), or read again (a seek back)
    }
    const auto fresh = bytes.subspan(static_cast<std::size_t>(hashed_ - offset));
    hash_.add(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    hashed_ += fresh.size();
}

std::string InputHasher::finish(const std::string& path) {
    hash_.add_file(path, hashed_);
    return hash_.hex();
}

}  // namespace toneprobe::cli
