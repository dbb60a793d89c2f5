#include "glitch_watch.hpp"

#include <algorithm>

namespace toneprobe::measure {

GlitchWatch::GlitchWatch(std::uint32_t sampleRate, unsigned channels, const std::vector<ChannelPlan>& plans,
                         std::uint64_t from)
    : channels_(channels), from_(from) {
    for (const ChannelPlan& plan : plans) {
        watched_.push_back(plan.channel);
        detectors_.emplace_back(sampleRate, channels, plan.channel, from);
    }
}

void GlitchWatch::collect(std::size_t detector, std::vector<ChannelGlitch>& found) {
    for (const Glitch& glitch : events_) {
        found.push_back({watched_[detector], glitch});
    }
    events_.clear();
}

void GlitchWatch::feed(std::span<const std::int16_t> interleaved, std::vector<ChannelGlitch>& found) {
    const std::uint64_t frames = interleaved.size() / channels_;
    const std::uint64_t skip = from_ > seen_ ? std::min(frames, from_ - seen_) : 0;
    seen_ += frames;
    const std::span<const std::int16_t> kept = interleaved.subspan(skip * channels_);
    if (kept.empty()) {
        return;
    }
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        detectors_[i].feed(kept, events_);
        collect(i, found);
    }
}

void GlitchWatch::finish(std::vector<ChannelGlitch>& found) {
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        detectors_[i].finish(events_);
        collect(i, found);
    }
}

std::vector<std::string> GlitchWatch::notes() const {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        if (!detectors_[i].armed()) {
            notes.push_back("channel " + std::to_string(watched_[i]) +
                            ": no steady tone in the first frame, so no glitches were looked for");
        }
    }
    return notes;
}

}  // namespace toneprobe::measure
