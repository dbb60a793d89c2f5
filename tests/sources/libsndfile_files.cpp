/*
 * Writes sample files through libsndfile and decodes files back to 16 bits with it, as a reference
 * to compare another reader with. The three write overloads share one template and differ only in
 * the libsndfile function they pass to it. Reading decodes to doubles, then scales, rounds and
 * clips them here, so the result doesn't depend on libsndfile's own conversion to 16 bits.
 * Failures to open or to write everything are thrown as runtime_error.
 */
#include "libsndfile_files.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace toneprobe::sources::test {
namespace {

template <typename Sample, typename Write>
void write_file(const std::string& path, int format, int channels, int sampleRate,
                const std::vector<Sample>& samples, Write write) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error("libsndfile cannot write " + path + ": " + sf_strerror(nullptr));
    }
    // The write functions count frames, not samples: 12000 samples in 3 channels are 4000 frames.
    // Samples left over after the last whole frame aren't written.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    const sf_count_t written = write(file, samples.data(), frames);
    // Closed before the count is checked, so that the file is released on the throwing path too.
    sf_close(file);
    if (written != frames) {
        throw std::runtime_error("libsndfile wrote only part of " + path);
    }
}

}  // namespace

void write_with_libsndfile(const std::string& path, int format, int channels, int sampleRate,
                           const std::vector<std::int16_t>& samples) {
    write_file(path, format, channels, sampleRate, samples, sf_writef_short);
}

void write_with_libsndfile(const std::string& path, int format, int channels, int sampleRate,
                           const std::vector<int>& samples) {
    write_file(path, format, channels, sampleRate, samples, sf_writef_int);
}

void write_with_libsndfile(const std::string& path, int format, int channels, int sampleRate,
                           const std::vector<float>& samples) {
    write_file(path, format, channels, sampleRate, samples, sf_writef_float);
}

std::vector<std::int16_t> scaled_by_libsndfile(const std::string& path, std::uint64_t& clipped,
                                               std::vector<std::size_t>& invalid) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("libsndfile cannot read " + path + ": " + sf_strerror(nullptr));
    }
    // Makes integer files decode to +/-1.0 like floating-point ones, so that one factor of 32768
    // fits both.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> decoded(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t frames = sf_readf_double(file, decoded.data(), info.frames);
    sf_close(file);
    // Cuts the buffer to what was really read; otherwise a short read would leave zeros that look
    // like samples.
    decoded.resize(static_cast<std::size_t>(frames * info.channels));
    std::vector<std::int16_t> samples;
    for (const double value : decoded) {
        // Has to come before the scaling, since converting NaN to an integer is undefined. The
        // size of `samples` before the push is the index of this sample.
        if (!std::isfinite(value)) {
            invalid.push_back(samples.size());
            samples.push_back(0);
            continue;
        }
        // Rounding comes before clamping, so the comparison below sees only values truly out of
        // range: 32767.4 becomes 32767 and isn't counted, 32767.5 becomes 32768 and is.
        const double scaled = std::round(value * 32768.0);
        const double kept = std::clamp(scaled, -32768.0, 32767.0);
        clipped += kept != scaled ? 1 : 0;
        samples.push_back(static_cast<std::int16_t>(kept));
    }
    return samples;
}

}  // namespace toneprobe::sources::test
