/*
 * Searches the planned channels of an interleaved stream for glitches, one detector per plan,
 * within a window of sample frames. feed() cuts each block to the window and hands it to the
 * detectors in turn; collect() moves what each one settled into the summary and the sink. finish()
 * does the same for what was still open, and judge_glitches() and notes() read the summary.
 * Channels, detectors and searches share one index, the plan's place.
 */
#include "glitch_watch.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace toneprobe::measure {
namespace {

std::string seconds(std::uint64_t sample, std::uint32_t sampleRate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f s", static_cast<double>(sample) / sampleRate);
    return text;
}

}  // namespace

std::uint64_t GlitchSummary::total() const { return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}); }

bool GlitchSummary::all_searched() const {
    return std::all_of(channels.begin(), channels.end(), [](const ChannelSearch& c) { return c.tone_hz.has_value(); });
}

void judge_glitches(const GlitchSummary& summary, Verdict& verdict) {
    if (summary.total() > 0) {
        verdict.reasons.add(Reason::Glitch);
        verdict.pass = false;
    }
    // A channel without a tone was not searched, so finding nothing there is no pass; both reasons
    // can stand together.
    if (!summary.all_searched()) {
        verdict.reasons.add(Reason::NoGlitchSearch);
        verdict.pass = false;
    }
}

GlitchWatch::GlitchWatch(std::uint32_t sampleRate, unsigned channels, const std::vector<ChannelPlan>& plans,
                         std::uint64_t from, std::uint64_t until)
    : sampleRate_(sampleRate), channels_(channels), from_(from), until_(until) {
    for (const ChannelPlan& plan : plans) {
        watched_.push_back(plan.channel);
        detectors_.emplace_back(sampleRate, channels, plan.channel, from);
        summary_.channels.push_back({plan.channel, {}, {}, false});
    }
}

void GlitchWatch::collect(std::size_t detector, GlitchSink& sink) {
    for (const Glitch& glitch : events_) {
        const ChannelGlitch found{watched_[detector], glitch};
        ++summary_.counts[static_cast<std::size_t>(glitch.kind)];
        // The list is capped but the counts are not, so total() also covers glitches that are not
        // listed.
        if (summary_.listed.size() < kGlitchesListed) {
            summary_.listed.push_back(found);
        }
        sink.on_glitch(found);
    }
    // The detectors share events_: left uncleared, these would be counted again under the next
    // channel.
    events_.clear();
    ChannelSearch& search = summary_.channels[detector];
    search.tone_hz = detectors_[detector].tone_hz();
    search.start = detectors_[detector].start();
    search.below_range = detectors_[detector].below_range();
}

void GlitchWatch::feed(std::span<const std::int16_t> interleaved, GlitchSink& sink) {
    const std::uint64_t frames = interleaved.size() / channels_;
    // Both are places within this block. With from_ 100, until_ 250 and blocks of 200 frames, the
    // first block keeps 100 to 200, the second 0 to 50 and the third nothing.
    const std::uint64_t begin = from_ > seen_ ? std::min(frames, from_ - seen_) : 0;
    const std::uint64_t end = until_ > seen_ ? std::min(frames, until_ - seen_) : 0;
    seen_ += frames;
    if (end <= begin) {
        return;
    }
    const std::span<const std::int16_t> kept = interleaved.subspan(begin * channels_, (end - begin) * channels_);
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        detectors_[i].feed(kept, events_);
        collect(i, sink);
    }
}

void GlitchWatch::finish(GlitchSink& sink) {
    for (std::size_t i = 0; i < detectors_.size(); ++i) {
        detectors_[i].finish(events_);
        collect(i, sink);
    }
}

std::vector<std::string> GlitchWatch::notes() const {
    std::vector<std::string> notes;
    // The lower edge of the first bin above the DC lobe's: at 48 kHz, 4 * 48000 / 4096 = 46.875,
    // printed as 46.9 Hz.
    const double lowest = static_cast<double>(kDcLobeBins) * sampleRate_ / static_cast<double>(kFrameLength);
    for (const ChannelSearch& search : summary_.channels) {
        const std::string channel = "channel " + std::to_string(search.channel) + ": ";
        char low[128];
        std::snprintf(low, sizeof low, "its tone lies below %.1f Hz, under what the figures and the glitch search measure",
                      lowest);
        // Tested first, so that a tone too low to measure is reported as such and not as a missing
        // one.
        if (search.below_range) {
            notes.push_back(channel + low + ", so no glitches were looked for");
        } else if (!search.tone_hz) {
            notes.push_back(channel + "no steady tone in any frame-long stretch, so no glitches were looked for");
        } else if (search.start && *search.start > from_) {
            char tone[64];
            std::snprintf(tone, sizeof tone, "%.1f Hz", *search.tone_hz);
            notes.push_back(channel + "glitches were looked for from " + seconds(*search.start, sampleRate_) +
                            " on, where its " + tone + " tone starts");
        }
    }
    return notes;
}

}  // namespace toneprobe::measure
