// Files written and decoded by libsndfile itself, to compare the sources
// with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toneprobe::sources::test {

// Writes interleaved samples as `format` (SF_FORMAT_* major | subformat).
void write_with_libsndfile(const std::string& path, int format, int channels, int sampleRate,
                           const std::vector<std::int16_t>& samples);
void write_with_libsndfile(const std::string& path, int format, int channels, int sampleRate,
                           const std::vector<int>& samples);
void write_with_libsndfile(const std::string& path, int format, int channels, int sampleRate,
                           const std::vector<float>& samples);

// libsndfile's decoding of `path` to doubles at full scale +/-1.0, scaled
// by 32768, rounded half away from zero and clipped to 16 bits; `clipped`
// counts the samples clipped.  NaN and infinite values become 0 and their
// indices are appended to `invalid`.
std::vector<std::int16_t> scaled_by_libsndfile(const std::string& path, std::uint64_t& clipped,
                                               std::vector<std::size_t>& invalid);

}  // namespace toneprobe::sources::test
