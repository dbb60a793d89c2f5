/*
 * Lets libsndfile treat a MemoryStream as a file: the callbacks share its bytes and position
 * through the user pointer, reading stops at the end of the bytes, and writing grows them.
 */
#include "memory_stream.hpp"

#include <algorithm>
#include <cstring>

namespace toneprobe::cli {
namespace {

MemoryStream& stream_of(void* user) { return *static_cast<MemoryStream*>(user); }

sf_count_t length(void* user) { return static_cast<sf_count_t>(stream_of(user).bytes.size()); }

sf_count_t seek(sf_count_t offset, int whence, void* user) {
    MemoryStream& stream = stream_of(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream.position;
    } else if (whence == SEEK_END) {
        base = static_cast<sf_count_t>(stream.bytes.size());
    }
    // Any whence but SEEK_CUR and SEEK_END counts from 0. A target past the end is accepted:
    // reading there gives 0 bytes, and writing there fills the gap with zeros.
    const sf_count_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    stream.position = target;
    return target;
}

sf_count_t read(void* destination, sf_count_t count, void* user) {
    MemoryStream& stream = stream_of(user);
    const auto size = static_cast<sf_count_t>(stream.bytes.size());
    const sf_count_t available = std::max<sf_count_t>(0, size - stream.position);
    const sf_count_t taken = std::min(count, available);
    if (taken > 0) {
        std::memcpy(destination, stream.bytes.data() + stream.position, static_cast<std::size_t>(taken));
        stream.position += taken;
    }
    return taken;
}

sf_count_t write(const void* source, sf_count_t count, void* user) {
    MemoryStream& stream = stream_of(user);
    const auto end = static_cast<std::size_t>(stream.position + count);
    // Grows only when the write passes the end: of 100 bytes, 8 written at position 96 make 104,
    // while 44 written at position 0 replace what was there.
    if (end > stream.bytes.size()) {
        stream.bytes.resize(end);
    }
    std::memcpy(stream.bytes.data() + stream.position, source, static_cast<std::size_t>(count));
    stream.position += count;
    return count;
}

sf_count_t tell(void* user) { return stream_of(user).position; }

}  // namespace

SF_VIRTUAL_IO& memory_stream_io() {
    // One table serves every stream, since the state is in the MemoryStream.
    static SF_VIRTUAL_IO io{length, seek, read, write, tell};
    return io;
}

}  // namespace toneprobe::cli
