// Which source reads an input: raw PCM when asked, WAV when its first
// bytes say so, libsndfile for anything else.
#include <fmt/format.h>

#include "byte_reader.hpp"
#include "raw_source.hpp"
#include "sample_source.hpp"
#include "sndfile_source.hpp"
#include "wav_header.hpp"
#include "wav_source.hpp"

namespace toneprobe::sources {

std::unique_ptr<SampleSource> open_source(const std::string& path, const std::string& name,
                                          const OpenOptions& options, ByteTap tap) {
    std::unique_ptr<ByteReader> reader = ByteReader::open(path, name);
    if (tap) {
        reader->set_tap(std::move(tap));
    }
    if (options.raw) {
        return open_raw(std::move(reader), *options.raw);
    }
    const std::span<const unsigned char> start = reader->peek(12);
    if (start.empty()) {
        throw SourceError(fmt::format("{}: empty file, not audio", name));
    }
    if (is_wav(start, name)) {
        return open_wav(std::move(reader), options);
    }
    return std::make_unique<SndfileSource>(std::move(reader), options, std::vector<std::string>{});
}

}  // namespace toneprobe::sources
