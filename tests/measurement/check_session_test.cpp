// The check session: the stream's verdict with the glitch rule applied (a
// glitch fails the stream, not a channel; a percentage does not excuse it;
// the search covers the frames and no more), each channel's own verdict and
// counts, its notes and their order, and what a stream that broke off
// still gives.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_session.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kSeconds2 = 2 * kRate;
constexpr std::size_t kClickAt = 72000;  // 1.5 s, inside frame 17

ReasonSet set_of(std::initializer_list<Reason> reasons) {
    ReasonSet set;
    for (const Reason reason : reasons) {
        set.add(reason);
    }
    return set;
}

std::string names(ReasonSet reasons) {
    std::string text;
    reasons.for_each([&](Reason reason) { text += std::string(text.empty() ? "" : ",") + std::string(reason_name(reason)); });
    return text.empty() ? "none" : text;
}

// 1 kHz at -10 dBFS, `length` samples; silent before `toneFrom`.
std::vector<std::int16_t> tone(std::size_t length, std::size_t toneFrom = 0) {
    const Component component{1000.0, amplitude_at(-10.0)};
    const std::vector<double> samples = synthesise(std::span(&component, 1), kRate, length);
    std::vector<std::int16_t> out(length, 0);
    for (std::size_t n = toneFrom; n < length; ++n) {
        out[n] = to_16_bits(samples[n]);
    }
    return out;
}

// A one-sample click, small enough that its frame still passes.
std::vector<std::int16_t> with_click(std::vector<std::int16_t> samples, std::size_t at) {
    samples[at] = to_16_bits(samples[at] + 4000.0);
    return samples;
}

// Two channels interleaved.
std::vector<std::int16_t> interleave(const std::vector<std::int16_t>& left, const std::vector<std::int16_t>& right) {
    std::vector<std::int16_t> out;
    for (std::size_t n = 0; n < left.size(); ++n) {
        out.push_back(left[n]);
        out.push_back(right[n]);
    }
    return out;
}

class CountingSink final : public CheckSink {
public:
    void on_frame(const FrameReport&, std::span<const std::int16_t, kFrameLength>) override { ++frames; }
    void on_glitch(const ChannelGlitch&) override { ++glitches; }
    std::uint64_t frames = 0;
    std::uint64_t glitches = 0;
};

// Feeds `stream` in blocks of an odd size, so that frames and the glitch
// search's blocks straddle them.
SessionResult check(CheckSession& session, const std::vector<std::int16_t>& stream, unsigned channels,
                    CountingSink& sink) {
    constexpr std::size_t kBlockFrames = 3001;
    for (std::size_t at = 0; at < stream.size(); at += kBlockFrames * channels) {
        const std::size_t count = std::min(kBlockFrames * channels, stream.size() - at);
        session.feed(std::span(stream).subspan(at, count), sink);
    }
    return session.finish(sink);
}

struct GlitchRuleCase {
    const char* name;
    bool click;
    bool glitches;
    double percent;
    std::optional<std::uint64_t> frames;
    bool pass;
    ReasonSet reasons;
    std::optional<std::uint64_t> found;  // glitches counted; empty: not looked for
};

void PrintTo(const GlitchRuleCase& c, std::ostream* os) { *os << c.name; }

class GlitchRule : public testing::TestWithParam<GlitchRuleCase> {};

TEST_P(GlitchRule, FailsTheStreamNotItsChannel) {
    const GlitchRuleCase& c = GetParam();
    const std::vector<std::int16_t> stream = c.click ? with_click(tone(kSeconds2), kClickAt) : tone(kSeconds2);
    FrameSelection selection;
    selection.count = c.frames;
    CheckSession session(kRate, 1, {ChannelPlan{0, Limits{}}}, selection, Requirement{c.percent}, c.glitches);
    CountingSink sink;
    const SessionResult result = check(session, stream, 1, sink);

    EXPECT_EQ(result.verdict.pass, c.pass);
    EXPECT_EQ(names(result.verdict.reasons), names(c.reasons));
    ASSERT_EQ(result.channels.size(), 1u);
    // Every frame passes, the clicked one included: the channel's own verdict
    // is its frames', whatever the glitch search found.
    EXPECT_EQ(result.channels[0].tally.passed_frames, result.channels[0].tally.frames);
    EXPECT_TRUE(result.channels[0].verdict.pass);
    EXPECT_EQ(result.total.frames, c.frames.value_or(kSeconds2 / kFrameLength));
    EXPECT_EQ(sink.frames, result.total.frames);
    ASSERT_EQ(result.glitches.has_value(), c.found.has_value());
    if (c.found) {
        EXPECT_EQ(result.glitches->total(), *c.found);
        EXPECT_EQ(sink.glitches, *c.found);  // each one handed out as found
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlitchRule,
    testing::Values(GlitchRuleCase{"clean tone searched", false, true, 100.0, {}, true, {}, 0},
                    GlitchRuleCase{"click found", true, true, 100.0, {}, false, set_of({Reason::Glitch}), 1},
                    GlitchRuleCase{"click not looked for", true, false, 100.0, {}, true, {}, std::nullopt},
                    GlitchRuleCase{"click under a percentage", true, true, 50.0, {}, false, set_of({Reason::Glitch}),
                                   1},
                    // Two frames end at 8192 samples: the click at 1.5 s lies outside what was analysed.
                    GlitchRuleCase{"click after the last frame", true, true, 100.0, 2, true, {}, 0}),
    [](const testing::TestParamInfo<GlitchRuleCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Each channel has its own verdict and counts, the library checks' passes
// included; the stream's verdict takes every channel's reasons.
TEST(CheckSession, JudgesEachChannelOnItsOwnAndTheStreamOnAll) {
    const std::vector<std::int16_t> silence(kSeconds2, 0);
    const std::vector<std::int16_t> stream = interleave(tone(kSeconds2), silence);
    Limits expect1k;
    expect1k.expect_hz = 1000;
    Limits expect2k;
    expect2k.expect_hz = 2000;
    CheckSession session(kRate, 2, {ChannelPlan{1, expect1k}, ChannelPlan{0, expect2k}}, FrameSelection{},
                         Requirement{}, false);
    CountingSink sink;
    const SessionResult result = check(session, stream, 2, sink);

    const std::uint64_t frames = kSeconds2 / kFrameLength;
    ASSERT_EQ(result.channels.size(), 2u);
    // In plan order: the silent channel first.
    EXPECT_EQ(result.channels[0].channel, 1u);
    EXPECT_FALSE(result.channels[0].verdict.pass);
    EXPECT_EQ(names(result.channels[0].verdict.reasons), "silent,no_tone");
    EXPECT_EQ(result.channels[0].tally.freq_check_passed, 0u);  // never evaluated on a silent frame
    EXPECT_EQ(result.channels[1].channel, 0u);
    EXPECT_FALSE(result.channels[1].verdict.pass);
    EXPECT_EQ(names(result.channels[1].verdict.reasons), "frequency");
    EXPECT_EQ(result.channels[1].tally.freq_check_passed, 0u);  // 1 kHz is not within 5% of 2 kHz
    EXPECT_EQ(result.total.frames, 2 * frames);
    EXPECT_EQ(names(result.verdict.reasons), "silent,no_tone,frequency");
    EXPECT_FALSE(result.glitches.has_value());

    CheckSession matching(kRate, 2, {ChannelPlan{0, expect1k}}, FrameSelection{}, Requirement{}, false);
    const SessionResult one = check(matching, stream, 2, sink);
    EXPECT_TRUE(one.verdict.pass);
    EXPECT_EQ(one.channels[0].tally.freq_check_passed, frames);
    EXPECT_EQ(one.channels[0].tally.magnitude_check_passed, 0u);  // not asked for
}

// A channel whose tone could not be searched fails the stream and says
// why; the glitch notes come before the note on a stream without a frame.
TEST(CheckSession, NotesWhatWasNotSearchedThenAStreamWithoutAFrame) {
    const std::vector<std::int16_t> silence(kSeconds2, 0);
    CheckSession silent(kRate, 2, {ChannelPlan{0, Limits{}}, ChannelPlan{1, Limits{}}}, FrameSelection{},
                        Requirement{}, true);
    CountingSink sink;
    const SessionResult unsearched = check(silent, interleave(tone(kSeconds2), silence), 2, sink);
    EXPECT_EQ(names(unsearched.verdict.reasons), "silent,no_tone,no_glitch_search");
    EXPECT_EQ(unsearched.notes,
              std::vector<std::string>{"channel 1: no steady tone in any frame-long stretch, so no glitches were "
                                       "looked for"});

    const std::vector<std::int16_t> shortTone = tone(3000);
    CheckSession tooShort(kRate, 1, {ChannelPlan{0, Limits{}}}, FrameSelection{}, Requirement{}, true);
    const SessionResult none = check(tooShort, shortTone, 1, sink);
    EXPECT_FALSE(none.verdict.pass);
    EXPECT_EQ(names(none.verdict.reasons), "no_frames,no_glitch_search");
    EXPECT_EQ(none.samples_seen, 3000u);
    ASSERT_EQ(none.notes.size(), 2u);
    EXPECT_EQ(none.notes[0], "channel 0: no steady tone in any frame-long stretch, so no glitches were looked for");
    EXPECT_EQ(none.notes[1], "3000 samples per channel; the first frame needs 4096 from the start");

    // A tone that starts late is searched from its start on, and says so.
    CheckSession late(kRate, 1, {ChannelPlan{0, Limits{}}}, FrameSelection{}, Requirement{}, true);
    const SessionResult fromStart = check(late, tone(kSeconds2, kRate / 2), 1, sink);
    ASSERT_EQ(fromStart.notes.size(), 1u);
    EXPECT_EQ(fromStart.notes[0].rfind("channel 0: glitches were looked for from 0.5", 0), 0u) << fromStart.notes[0];
    EXPECT_NE(fromStart.notes[0].find("where its 1000.0 Hz tone starts"), std::string::npos) << fromStart.notes[0];
}

// A stream that broke off: what was fed counts, without the notes and
// without a glitch that only the stream's end settles.
TEST(CheckSession, SoFarCountsWhatCameWithoutEndingTheStream) {
    const std::vector<std::int16_t> stream = with_click(tone(kSeconds2), kSeconds2 - 10);
    CheckSession session(kRate, 1, {ChannelPlan{0, Limits{}}}, FrameSelection{}, Requirement{}, true);
    CountingSink sink;
    session.feed(stream, sink);
    const SessionResult sofar = session.so_far();
    EXPECT_EQ(sofar.total.frames, kSeconds2 / kFrameLength);
    ASSERT_TRUE(sofar.glitches.has_value());
    EXPECT_EQ(sofar.glitches->total(), 0u);
    EXPECT_TRUE(sofar.verdict.pass);
    EXPECT_TRUE(sofar.notes.empty());

    const SessionResult finished = session.finish(sink);
    EXPECT_EQ(finished.glitches->total(), 1u);
    EXPECT_EQ(names(finished.verdict.reasons), "glitch");
    EXPECT_EQ(finished.total.frames, sofar.total.frames);
}

// A session that could not be made: its channels are listed, none with a
// frame, and the stream is left unjudged (an error says why).
TEST(CheckSession, ChannelsNeverAnalysedHaveNoFrameAndTheStreamNoVerdict) {
    const SessionResult result = unanalysed({ChannelPlan{2, Limits{}}, ChannelPlan{0, Limits{}}}, Requirement{50.0});
    ASSERT_EQ(result.channels.size(), 2u);
    EXPECT_EQ(result.channels[0].channel, 2u);
    EXPECT_EQ(result.channels[1].channel, 0u);
    for (const ChannelResult& channel : result.channels) {
        EXPECT_EQ(channel.tally.frames, 0u);
        EXPECT_FALSE(channel.verdict.pass);
        EXPECT_EQ(names(channel.verdict.reasons), "no_frames");
    }
    EXPECT_FALSE(result.verdict.pass);
    EXPECT_TRUE(result.verdict.reasons.empty());
    EXPECT_FALSE(result.glitches.has_value());
}

}  // namespace
}  // namespace toneprobe::measure::test
