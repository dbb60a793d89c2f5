/*
 * Passes each block of one interleaved stream to a detector per channel and gathers their glitches
 * in a single list tagged by channel. searched_ and detectors_ run in parallel, so one index names
 * both. Blocks must arrive in stream order, then finish(), then notes().
 */
#include "glitch_search.hpp"

#include <algorithm>

namespace toneprobe::python {

GlitchSearch::GlitchSearch(std::uint32_t sampleRate, unsigned channels,
                           const std::vector<measure::ChannelPlan>& plans, std::uint64_t from)
    : channels_(channels), from_(from) {
    for (const measure::ChannelPlan& plan : plans) {
        searched_.push_back(plan.channel);
        detectors_.emplace_back(sampleRate, channels, plan.channel, from);
    }
}

void GlitchSearch::collect(std::size_t detector) {
    for (const measure::Glitch& glitch : events_) {
        found_.push_back({searched_[detector], glitch});
    }
    // events_ is shared by the detectors, so an event left here would be filed again under the
    // next channel.
    events_.clear();
}

void GlitchSearch::feed(std::span<const std::int16_t> interleaved) {
    const std::uint64_t frames = interleaved.size() / channels_;
    // With from_ 1000 and blocks of 600 frames, the first block is skipped whole, the second loses
    // 400 frames and later ones none.
    const std::uint64_t skip = from_ > seen_ ? std::min(frames, from_ - seen_) : 0;
    seen_ += frames;
    const std::span<const std::int16_t> kept = interleaved.subspan(skip * channels_);
    if (kept.empty()) {
        return;
    }
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        detectors_[i].feed(kept, events_);
        collect(i);
    }
}

void GlitchSearch::finish() {
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        detectors_[i].finish(events_);
        collect(i);
    }
}

std::vector<std::string> GlitchSearch::notes() const {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        if (!detectors_[i].armed()) {
            notes.push_back("channel " + std::to_string(searched_[i]) +
                            ": no steady tone in the first frame, so no glitches were looked for");
        }
    }
    return notes;
}

}  // namespace toneprobe::python
