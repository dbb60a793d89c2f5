// The sample rates and channel counts a source accepts, whatever declares
// them (a WAV header, another format's header, raw PCM options, a buffer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toneprobe::sources {

inline constexpr std::uint64_t kMaxSampleRate = 2147483647;  // what every audio API's int holds

// Throws SourceError "<name>: <declarer> <what is wrong>" for a rate of 0
// or above kMaxSampleRate, or a channel count of 0 or above measure::kMaxChannels;
// `declarer` says who gave them ("the 'fmt ' chunk declares").
void check_rate_and_channels(const std::string& name, std::string_view declarer, std::int64_t sampleRate,
                             std::int64_t channels);

}  // namespace toneprobe::sources
