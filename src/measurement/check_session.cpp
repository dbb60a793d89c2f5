/*
 * Runs one stream through the analyser and, when asked, the glitch watch, and turns what they
 * counted into verdicts. Both get the same blocks, so their sample positions stay in step. Results
 * are built on demand from the tallies: finish() closes the watch, then extends what so_far()
 * gives with the notes.
 */
#include "check_session.hpp"

#include <utility>

namespace toneprobe::measure {
namespace {

// The channels' tallies, their sum and their verdicts.
SessionResult judged(const std::vector<ChannelPlan>& plans, std::span<const Tally> tallies,
                     const Requirement& requirement) {
    SessionResult result;
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        result.channels.push_back({plans[i].channel, tallies[i], judge_tally(tallies[i], requirement)});
        result.total.add(tallies[i]);
    }
    result.verdict = judge_channels(tallies, requirement);
    return result;
}

}  // namespace

CheckSession::CheckSession(std::uint32_t sampleRate, unsigned channels, std::vector<ChannelPlan> plans,
                           FrameSelection selection, Requirement requirement, bool glitches)
    : sampleRate_(sampleRate),
      selection_(selection),
      requirement_(requirement),
      analyser_(sampleRate, channels, std::move(plans), selection) {
    // The plans come from the analyser, since the parameter was moved into it above.
    if (glitches) {
        watch_.emplace(sampleRate, channels, analyser_.plans(), first_frame_start(selection, sampleRate),
                       frames_end(selection, sampleRate));
    }
}

void CheckSession::feed(std::span<const std::int16_t> interleaved, CheckSink& sink,
                        std::span<const std::size_t> invalidAt) {
    analyser_.feed(interleaved, sink, invalidAt);
    if (watch_) {
        watch_->feed(interleaved, sink);
    }
}

SessionResult unanalysed(const std::vector<ChannelPlan>& plans, const Requirement& requirement) {
    const std::vector<Tally> none(plans.size());
    SessionResult result = judged(plans, none, requirement);
    // The channels keep their verdicts on empty tallies; only the stream's is put back to the
    // default, without reasons.
    result.verdict = Verdict{};
    return result;
}

SessionResult CheckSession::so_far() const {
    SessionResult result = judged(analyser_.plans(), analyser_.tallies(), requirement_);
    if (watch_) {
        result.glitches = watch_->summary();
        // Comes after judged() has set the verdict, as it only adds reasons and failures to it.
        judge_glitches(*result.glitches, result.verdict);
    }
    result.samples_seen = analyser_.samples_seen();
    return result;
}

SessionResult CheckSession::finish(CheckSink& sink) {
    if (watch_) {
        // Settles the glitches still open before so_far() copies the summary, or the final counts
        // and verdict would lack them.
        watch_->finish(sink);
    }
    SessionResult result = so_far();
    if (watch_) {
        result.notes = watch_->notes();
    }
    if (result.total.frames == 0) {
        result.notes.push_back(no_frame_note(analyser_.samples_seen(), selection_, sampleRate_));
    }
    return result;
}

}  // namespace toneprobe::measure
