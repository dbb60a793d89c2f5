/*
 * Rejects a channel count or sample rate out of range with a SourceError naming the input and its
 * declarer; channels are tested first, so an input wrong in both reports its channels.
 */
#include "stream_limits.hpp"

#include <fmt/format.h>

#include "sample_source.hpp"
#include "setting_values.hpp"

namespace toneprobe::sources {

void check_rate_and_channels(const std::string& name, std::string_view declarer, std::int64_t sampleRate,
                             std::int64_t channels) {
    // Values below 1 are caught before the cast, so a negative count cannot turn into a huge
    // unsigned one.
    if (channels < 1 || static_cast<std::uint64_t>(channels) > measure::kMaxChannels) {
        throw SourceError(
            fmt::format("{}: {} {} channels; 1 to {} are supported", name, declarer, channels, measure::kMaxChannels));
    }
    if (sampleRate < 1 || static_cast<std::uint64_t>(sampleRate) > kMaxSampleRate) {
        throw SourceError(fmt::format("{}: {} a sample rate of {} Hz; it must be 1 to {} Hz", name, declarer,
                                      sampleRate, kMaxSampleRate));
    }
}

}  // namespace toneprobe::sources
