// Samples held by the caller, handed out block by block without a copy of
// their own.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "frames_in_block.hpp"
#include "sample_source.hpp"
#include "stream_limits.hpp"

namespace toneprobe::sources {
namespace {

// Serves a view of the caller's buffer that shrinks from the front: read() copies the next frames
// out and cuts them off samples_, so an empty view is the end of the stream and further reads keep
// returning 0.
class MemorySource final : public SampleSource {
public:
    MemorySource(std::span<const std::int16_t> interleaved, std::uint32_t sampleRate, unsigned channels,
                 const std::string& name)
        : samples_(interleaved) {
        // Has to come before the modulo and division below, which divide by channels.
        check_rate_and_channels(name, "the buffer is given", sampleRate, channels);
        // 7 samples in stereo leave a remainder of 1 and are refused, so read() never meets a
        // partial frame.
        if (interleaved.size() % channels != 0) {
            throw SourceError(fmt::format("{}: {} samples are not a whole number of {}-channel frames", name,
                                          interleaved.size(), channels));
        }
        info_.name = name;
        info_.format = "memory";
        info_.encoding = "16-bit PCM";
        info_.sample_rate = sampleRate;
        info_.channels = channels;
        info_.declared_frames = interleaved.size() / channels;
    }

    std::size_t read(std::span<std::int16_t> out) override {
        // With 10 stereo samples left and room for 8, min(4, 5) hands out 4 frames; the next call
        // returns the last one.
        const std::size_t frames = std::min(frames_in_block(out, info_.channels), samples_.size() / info_.channels);
        const std::size_t count = frames * info_.channels;
        std::copy_n(samples_.begin(), count, out.begin());
        samples_ = samples_.subspan(count);
        return frames;
    }

private:
    std::span<const std::int16_t> samples_;  // not yet read
};

}  // namespace

std::unique_ptr<SampleSource> memory_source(std::span<const std::int16_t> interleaved, std::uint32_t sampleRate,
                                            unsigned channels, const std::string& name) {
    return std::make_unique<MemorySource>(interleaved, sampleRate, channels, name);
}

}  // namespace toneprobe::sources
