// The glitch detector: a clean tone gives no event, every fault spliced
// into a tone is found once with its kind, time and duration, and the
// events do not depend on how the stream is cut into blocks.
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glitch_watch.hpp"
#include "glitches.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

// Test signals are built as doubles, faults are spliced into them, and the result is quantised to
// 16 bits and run through GlitchDetector, or through GlitchWatch for several channels. The usual
// path is noisy_tone, an edit of its samples, quantised, then detect, which feeds the blocks and
// calls finish. Noise is drawn from fixed seeds. Tests that must ask whether the detector armed,
// and on what tone, drive it themselves, because detect hands back just the events.
constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 1.0;
// A full-scale sine has an RMS of kFullScale / sqrt(2), and 20 log10(0.001) is -60 dB, so the
// level is relative to a sine.
constexpr double kNoiseRms = kFullScale / std::numbers::sqrt2 * 0.001;  // -60 dBFS
constexpr double kMs = 0.001;

// Runs one detector over a whole stream. `block` counts samples per channel and must not be zero,
// or the loop would not advance; `first` is the number of the stream's first sample, from which
// event starts are counted.
std::vector<Glitch> detect(std::span<const std::int16_t> samples, std::size_t block, std::uint32_t rate = kRate,
                           unsigned channels = 1, unsigned channel = 0, std::uint64_t first = 0) {
    GlitchDetector detector(rate, channels, channel, first);
    std::vector<Glitch> events;
    // Steps in interleaved values: a block of 1000 on two channels hands over 2000 at a time, so
    // the values of one instant stay in one feed. The last block takes what is left.
    for (std::size_t at = 0; at < samples.size(); at += block * channels) {
        const std::size_t count = std::min(block * channels, samples.size() - at);
        detector.feed(samples.subspan(at, count), events);
    }
    detector.finish(events);
    return events;
}

// Text for failure messages; an empty list gives a word, so the message is not blank.
std::string describe(const std::vector<Glitch>& events) {
    std::string text;
    for (const Glitch& g : events) {
        text += std::string(glitch_kind_name(g.kind)) + " at " + std::to_string(g.start_s) + " s for " +
                std::to_string(g.duration_s * 1000) + " ms; ";
    }
    return text.empty() ? "none" : text;
}

// A tone with noise, as doubles, so a fault can be spliced in before
// quantising.
struct Tone {
    double hz = 1000.0;
    double amplitude = 10000.0;
    std::uint32_t rate = kRate;
};

// The phase is counted from sample 0, so a splice that asks for the same n gets the very value
// noisy_tone put there before adding noise.
double tone_at(const Tone& tone, double n, double phase = 0.0) {
    return tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.hz * n / tone.rate + phase);
}

std::vector<std::int16_t> quantised(const std::vector<double>& samples) {
    std::vector<std::int16_t> out;
    for (const double s : samples) {
        out.push_back(to_16_bits(s));
    }
    return out;
}

std::vector<double> noisy_tone(const Tone& tone, std::size_t length, std::uint64_t seed = 3) {
    std::vector<double> samples(length);
    Gaussian noise(seed);
    for (std::size_t n = 0; n < length; ++n) {
        samples[n] = tone_at(tone, static_cast<double>(n)) + kNoiseRms * noise.next();
    }
    return samples;
}

TEST(GlitchDetector, CleanTonesWithNoiseAtMinus60DbfsGiveNoEvent) {
    struct Row {
        double hz;
        double dbfs;
        std::uint32_t rate;
    };
    // Each tone lasts one second at its own rate. Some periods are not a whole number of samples:
    // 440 Hz at 44100 has about 100.2, and 3150.7 Hz at 48000 about 15.2.
    for (const Row row : {Row{1000, -20, 48000}, Row{440, -6, 44100}, Row{3150.7, -30, 48000}, Row{97, -12, 48000},
                          Row{12000, -10, 96000}}) {
        const Tone tone{row.hz, amplitude_at(row.dbfs), row.rate};
        const std::vector<std::int16_t> samples = quantised(noisy_tone(tone, row.rate));
        const std::vector<Glitch> events = detect(samples, 1000, row.rate);
        EXPECT_TRUE(events.empty()) << row.hz << " Hz at " << row.dbfs << " dBFS: " << describe(events);
    }
}

struct Fault {
    const char* name;
    GlitchKind kind;
    double at_s;        // where it is spliced
    double duration_s;  // as the detector must read it (within 1 ms)
    // Edits the signal in place from sample `at` on. It may also shorten it, so the length must be
    // read again afterwards.
    std::function<void(std::vector<double>&, std::size_t at)> splice;
};

// Shared by the test's signal and the splices below, which subtract this tone to get at the noise.
// With a signal made from another tone the difference would not be noise.
const Tone kTone{};

std::vector<Fault> faults() {
    const auto scale = [](double gain, double seconds) {
        return [gain, seconds](std::vector<double>& s, std::size_t at) {
            for (std::size_t n = at; n < at + static_cast<std::size_t>(seconds * kRate); ++n) {
                // The bracket is the noise alone, so the tone is scaled and the noise keeps its
                // level. A gain of 0 therefore leaves noise, not a run of zeros; 0.25 is 20
                // log10(0.25) = -12.04 dB.
                s[n] = gain * tone_at(kTone, static_cast<double>(n)) + (s[n] - tone_at(kTone, static_cast<double>(n)));
            }
        };
    };
    const auto phase_from = [](double radians) {
        return [radians](std::vector<double>& s, std::size_t at) {
            for (std::size_t n = at; n < s.size(); ++n) {
                // Swaps the tone for the same tone shifted by `radians` and keeps the noise. It
                // goes on to the end of the signal, since stopping earlier would make a second
                // jump back.
                s[n] += tone_at(kTone, static_cast<double>(n), radians) - tone_at(kTone, static_cast<double>(n));
            }
        };
    };
    // Clicks and phase jumps are expected to last one sample, 1/48000 s or about 0.02 ms.
    return {
        {"run of 5 ms of zeros", GlitchKind::Zeros, 0.4321, 0.005,
         [](std::vector<double>& s, std::size_t at) { std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at), 240, 0.0); }},
        {"20 ms gap: only the noise left", GlitchKind::Gap, 0.5005, 0.020, scale(0.0, 0.020)},
        {"30 ms drop by 12 dB", GlitchKind::AmplitudeDrop, 0.61234, 0.030, scale(0.25, 0.030)},
        {"one-sample click", GlitchKind::Click, 0.3, 1.0 / kRate,
         [](std::vector<double>& s, std::size_t at) { s[at] += 6000; }},
        {"click inside the first frame", GlitchKind::Click, 0.03, 1.0 / kRate,
         [](std::vector<double>& s, std::size_t at) { s[at] -= 5000; }},
        {"phase jump of 90 degrees", GlitchKind::PhaseJump, 0.45678, 1.0 / kRate, phase_from(std::numbers::pi / 2)},
        {"phase jump of 180 degrees", GlitchKind::PhaseJump, 0.7001, 1.0 / kRate, phase_from(std::numbers::pi)},
        {"2.25 ms of samples dropped", GlitchKind::PhaseJump, 0.2, 1.0 / kRate,
         [](std::vector<double>& s, std::size_t at) {
             // At 48 samples per period of 1 kHz, 108 samples are 2.25 periods. The two whole
             // periods do not show in the phase; the quarter left over is a jump of 90 degrees.
             s.erase(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + 108));
         }},
    };
}

TEST(GlitchDetector, FindsEverySplicedFaultOnceWithItsKindTimeAndDuration) {
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        // The 200 samples beyond one second leave 48092 after the splice that erases 108.
        std::vector<double> signal = noisy_tone(kTone, static_cast<std::size_t>(kSeconds * kRate) + 200);
        // A fault time may fall between samples: 0.4321 * 48000 = 20740.8 becomes 20741. The
        // expected start below is therefore taken from `at` and not from at_s.
        const std::size_t at = static_cast<std::size_t>(std::lround(fault.at_s * kRate));
        fault.splice(signal, at);
        const std::vector<std::int16_t> samples = quantised(signal);
        const std::vector<Glitch> events = detect(samples, 4096);
        ASSERT_EQ(events.size(), 1u) << describe(events);
        const Glitch& g = events[0];
        EXPECT_EQ(glitch_kind_name(g.kind), glitch_kind_name(fault.kind)) << describe(events);
        EXPECT_NEAR(g.start_s, static_cast<double>(at) / kRate, kMs) << describe(events);
        EXPECT_NEAR(g.duration_s, fault.duration_s, kMs) << describe(events);
        // Seconds and sample number must tell the same time; both count from the start of the
        // signal, as detect was given no other first sample.
        EXPECT_DOUBLE_EQ(g.start_s, static_cast<double>(g.start) / kRate);
        if (fault.kind == GlitchKind::PhaseJump && fault.name[13] == '9') {
            EXPECT_NEAR(*g.phase_deg, 90.0, 5.0);
        }
        if (fault.kind == GlitchKind::AmplitudeDrop) {
            EXPECT_NEAR(*g.depth_db, -12.0, 1.0);
        }
        // However the stream is cut, the same events.
        for (const std::size_t block : {std::size_t{1}, std::size_t{777}, samples.size()}) {
            // One sample per feed, an odd size, and the whole signal at once. Start and length
            // must agree to the sample here, not just within the 1 ms allowed above.
            const std::vector<Glitch> again = detect(samples, block);
            ASSERT_EQ(again.size(), events.size()) << "blocks of " << block << ": " << describe(again);
            EXPECT_EQ(again[0].start, g.start) << "blocks of " << block;
            EXPECT_EQ(again[0].length, g.length) << "blocks of " << block;
        }
    }
}

// What comes before the tone reaches its level is its start, not an
// event; the tone is learnt from the first stretch it fills.
TEST(GlitchDetector, ASilentStartOrAFadeInIsTheTonesStartAndADropoutAfterItIsFound) {
    struct Row {
        const char* name;
        double hz;
        double silence_ms;
        double fade_ms;  // raised cosine, after the silence
    };
    for (const Row row : {Row{"42 ms of silence", 1000, 42, 0}, Row{"41.3 ms of silence", 440, 41.3, 0},
                          Row{"200 ms of silence, 97 Hz", 97, 200, 0}, Row{"500 ms of silence", 3150.7, 500, 0},
                          Row{"5 ms fade-in", 1000, 0, 5}, Row{"10 ms fade-in", 1000, 0, 10},
                          Row{"20 ms fade-in", 1000, 0, 20}, Row{"20 ms fade-in, 440 Hz", 440, 0, 20},
                          Row{"silence then a 10 ms fade-in", 1000, 30, 10}}) {
        SCOPED_TRACE(row.name);
        const Tone tone{row.hz, 10000.0};
        std::vector<double> signal = noisy_tone(tone, kRate);
        // Truncated to whole samples: 41.3 ms is 1982.4 and gives 1982.
        const std::size_t silent = static_cast<std::size_t>(row.silence_ms * kMs * kRate);
        const std::size_t fade = static_cast<std::size_t>(row.fade_ms * kMs * kRate);
        // The noise is overwritten too, so the start is exact digital silence.
        std::fill_n(signal.begin(), silent, 0.0);
        for (std::size_t n = 0; n < fade; ++n) {
            // Rises from 0 through 0.5 half way to just under 1 at the last sample, so it joins
            // the full tone without a step. With no fade the loop does not run, and nothing is
            // divided by zero.
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n) / static_cast<double>(fade));
            signal[silent + n] = gain * tone_at(tone, static_cast<double>(silent + n)) +
                                 (signal[silent + n] - tone_at(tone, static_cast<double>(silent + n)));
        }
        const std::vector<std::int16_t> clean = quantised(signal);
        GlitchDetector detector(kRate, 1, 0);
        std::vector<Glitch> events;
        detector.feed(clean, events);
        detector.finish(events);
        EXPECT_TRUE(events.empty()) << describe(events);
        // Must stop the test on failure, because tone_hz is dereferenced next.
        ASSERT_TRUE(detector.armed());
        EXPECT_NEAR(*detector.tone_hz(), row.hz, 0.5);
        // Where the first block within 3 dB of the tone begins.
        const std::size_t block = std::max<std::size_t>(kRate / 1000, static_cast<std::size_t>(kRate / row.hz) + 1);
        ASSERT_TRUE(detector.start());
        // The start may lie up to a block before the silence ends. The block is added on the left
        // because subtracting it from an unsigned 0 would wrap round.
        EXPECT_GE(*detector.start() + block, silent);
        EXPECT_LE(*detector.start(), silent + fade + block);

        // 10 ms of zeros at 0.75 s, past the longest start in the table. The silent head is still
        // there, so a single event at 36000 shows that the head is not taken for a dropout.
        std::fill(signal.begin() + 36000, signal.begin() + 36480, 0.0);
        for (const std::size_t cut : {std::size_t{1}, std::size_t{1000}, signal.size()}) {
            const std::vector<Glitch> dropout = detect(quantised(signal), cut);
            ASSERT_EQ(dropout.size(), 1u) << "blocks of " << cut << ": " << describe(dropout);
            EXPECT_EQ(dropout[0].kind, GlitchKind::Zeros);
            EXPECT_EQ(dropout[0].start, 36000u);
        }
    }
}

TEST(GlitchDetector, FollowsATonesSlowDriftWithoutPhaseJumps) {
    struct Row {
        double hz;
        double deviation_hz;
        bool ramp;  // else a sine over the whole signal
    };
    const std::size_t length = 2 * kRate;
    for (const Row row : {Row{1000, 20, false}, Row{1000, 20, true}, Row{1000, 8, true}, Row{440, 20, false},
                          Row{3150.7, 20, true}}) {
        SCOPED_TRACE(::testing::Message() << row.hz << " Hz +/- " << row.deviation_hz << (row.ramp ? " ramp" : " sine"));
        std::vector<double> signal(length);
        Gaussian noise(5);
        double phase = 0;
        for (std::size_t n = 0; n < length; ++n) {
            const double t = static_cast<double>(n) / static_cast<double>(length);
            // The ramp runs from hz - deviation to hz + deviation, 980 to 1020 in the second row;
            // the sine makes one full cycle. Both are back at the row's own hz half way through.
            const double hz = row.hz + row.deviation_hz * (row.ramp ? 2.0 * t - 1.0 : std::sin(2.0 * std::numbers::pi * t));
            // The phase is summed step by step so that it stays continuous while the frequency
            // changes; multiplying the current hz by n would bend the phase by itself.
            phase += 2.0 * std::numbers::pi * hz / kRate;
            signal[n] = 10000.0 * std::sin(phase) + kNoiseRms * noise.next();
        }
        const std::vector<std::int16_t> samples = quantised(signal);
        const std::vector<Glitch> events = detect(samples, 4096);
        EXPECT_TRUE(events.empty()) << describe(events);
        // A real jump in the drifting tone is still found.
        const std::size_t at = length / 2 + 123;
        std::vector<std::int16_t> jumped(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at));
        // Leaving out 100 samples shifts the phase by 100 * hz / 48000 periods. Near the middle
        // that is about 2.083 periods at 1000 Hz, a jump of 30 degrees, and 0.917 at 440 Hz, 30
        // degrees the other way.
        jumped.insert(jumped.end(), samples.begin() + static_cast<std::ptrdiff_t>(at + 100), samples.end());
        const std::vector<Glitch> found = detect(jumped, 4096);
        ASSERT_EQ(found.size(), 1u) << describe(found);
        EXPECT_EQ(found[0].kind, GlitchKind::PhaseJump);
        EXPECT_NEAR(found[0].start_s, static_cast<double>(at) / kRate, kMs);
    }
}

TEST(GlitchDetector, DoesNotSearchTonesBelowWhatTheFiguresMeasure) {
    for (const double hz : {20.0, 30.0, 40.0, 46.0}) {
        SCOPED_TRACE(hz);
        GlitchDetector detector(kRate, 1, 0);
        std::vector<Glitch> events;
        detector.feed(quantised(noisy_tone(Tone{hz, 10000.0}, kRate)), events);
        detector.finish(events);
        EXPECT_TRUE(events.empty()) << describe(events);
        EXPECT_FALSE(detector.armed());
        EXPECT_TRUE(detector.below_range());
    }
    // The other side of the limit: 50 Hz arms, so the limit lies above 46 Hz and not above 50.
    // Without this, a detector that refused every tone as too low would pass the loop.
    GlitchDetector detector(kRate, 1, 0);
    std::vector<Glitch> events;
    detector.feed(quantised(noisy_tone(Tone{50.0, 10000.0}, kRate)), events);
    detector.finish(events);
    EXPECT_TRUE(detector.armed());
    EXPECT_FALSE(detector.below_range());
    EXPECT_TRUE(events.empty()) << describe(events);
}

TEST(GlitchDetector, SeveralFaultsComeInOrderAndTimedFromTheCallersFirstSample) {
    std::vector<double> signal = noisy_tone(kTone, kRate);
    signal[20000] += 7000;                                     // click
    std::fill(signal.begin() + 30000, signal.begin() + 30480, 0.0);  // 10 ms of zeros
    const std::vector<std::int16_t> samples = quantised(signal);
    // The caller's first sample is number 96000, two seconds in. The zeros at 30000 thus start at
    // 126000, and 126000 / 48000 = 2.625 s.
    const std::vector<Glitch> events = detect(samples, 512, kRate, 1, 0, 96000);
    ASSERT_EQ(events.size(), 2u) << describe(events);
    EXPECT_EQ(events[0].kind, GlitchKind::Click);
    EXPECT_EQ(events[0].start, 96000u + 20000u);
    EXPECT_EQ(events[1].kind, GlitchKind::Zeros);
    EXPECT_EQ(events[1].start, 96000u + 30000u);
    EXPECT_EQ(events[1].length, 480u);
    EXPECT_DOUBLE_EQ(events[1].start_s, 2.625);
}

TEST(GlitchDetector, ReadsOnlyItsOwnChannel) {
    const std::vector<std::int16_t> clean = quantised(noisy_tone(kTone, kRate / 2, 3));
    std::vector<double> faulty = noisy_tone(kTone, kRate / 2, 4);
    std::fill(faulty.begin() + 15000, faulty.begin() + 15500, 0.0);
    const std::vector<std::int16_t> second = quantised(faulty);
    std::vector<std::int16_t> stereo;
    for (std::size_t n = 0; n < clean.size(); ++n) {
        stereo.push_back(clean[n]);
        stereo.push_back(second[n]);
    }
    EXPECT_TRUE(detect(stereo, 1000, kRate, 2, 0).empty());
    const std::vector<Glitch> events = detect(stereo, 1000, kRate, 2, 1);
    ASSERT_EQ(events.size(), 1u) << describe(events);
    // Counted per channel: the first zeroed value stands at index 30001 of the interleaved stream
    // but is sample 15000 of its channel.
    EXPECT_EQ(events[0].start, 15000u);
}

TEST(GlitchDetector, StaysUnarmedWithoutASteadyToneInTheFirstFrame) {
    const std::vector<std::int16_t> silence(kRate, 0);
    // No components, just noise of RMS 3000, so a high level without a tone must not arm the
    // detector.
    const std::vector<std::int16_t> noise = quantised(synthesise({}, kRate, kRate, 3000.0, 9));
    for (const auto* samples : {&silence, &noise}) {
        GlitchDetector detector(kRate, 1, 0);
        std::vector<Glitch> events;
        detector.feed(*samples, events);
        detector.finish(events);
        EXPECT_FALSE(detector.armed());
        EXPECT_FALSE(detector.tone_hz());
        EXPECT_TRUE(events.empty());
    }
    GlitchDetector detector(kRate, 1, 0);
    std::vector<Glitch> events;
    // A single frame of steady tone is enough to arm.
    detector.feed(quantised(noisy_tone(kTone, kFrameLength)), events);
    ASSERT_TRUE(detector.armed());
    EXPECT_NEAR(*detector.tone_hz(), 1000.0, 0.1);
    EXPECT_NEAR(detector.tone_amplitude(), 10000.0, 20.0);
}

// Counts the calls itself, so that what was handed out can be compared with what the summary
// claims.
struct CountingSink final : GlitchSink {
    void on_glitch(const ChannelGlitch&) override { ++received; }
    std::size_t received = 0;
};

// A click every 5 ms: each one reaches the sink as the stream goes on, and
// the summary lists the first kGlitchesListed and counts them all.
TEST(GlitchWatch, HandsOutGlitchesAsTheyComeAndKeepsABoundedSummary) {
    // Half as many again as the summary lists, so the list must fill up and leave the rest to the
    // counts.
    const std::size_t clicks = 3 * kGlitchesListed / 2;
    // 50 ms of clean tone to learn from, 240 samples per click, then 100 ms of clean tone. As 240
    // samples are five periods of 1 kHz, each click meets the tone at the same phase.
    std::vector<double> signal = noisy_tone(kTone, static_cast<std::size_t>(0.05 * kRate) + clicks * 240 + kRate / 10);
    for (std::size_t i = 0; i < clicks; ++i) {
        signal[static_cast<std::size_t>(0.05 * kRate) + i * 240] += 6000;
    }
    const std::vector<std::int16_t> samples = quantised(signal);
    // Channel 1 is silent: it cannot be searched.
    std::vector<std::int16_t> stereo;
    for (const std::int16_t sample : samples) {
        stereo.push_back(sample);
        stereo.push_back(0);
    }
    GlitchWatch watch(kRate, 2, {ChannelPlan{0, {}}, ChannelPlan{1, {}}}, 0);
    CountingSink sink;
    const std::span<const std::int16_t> all(stereo);
    // Dividing before doubling gives an even count, so the cut does not part the two values of one
    // instant.
    const std::size_t half = stereo.size() / 4 * 2;
    watch.feed(all.first(half), sink);
    // With c clicks the first half holds about c / 2 + 5 of them; asking for more than a third
    // leaves room for those not yet decided.
    EXPECT_GT(sink.received, clicks / 3);  // before the end of the stream
    watch.feed(all.subspan(half), sink);
    watch.finish(sink);
    EXPECT_EQ(sink.received, clicks);

    const GlitchSummary& summary = watch.summary();
    EXPECT_EQ(summary.listed.size(), kGlitchesListed);
    EXPECT_EQ(summary.counts[static_cast<std::size_t>(GlitchKind::Click)], clicks);
    EXPECT_EQ(summary.total(), clicks);
    EXPECT_EQ(summary.omitted(), clicks - kGlitchesListed);
    // The list keeps the earliest events, so its last entry is click number kGlitchesListed and
    // not the newest.
    EXPECT_EQ(summary.listed.back().glitch.start, static_cast<std::uint64_t>(0.05 * kRate) + (kGlitchesListed - 1) * 240);
    ASSERT_EQ(summary.channels.size(), 2u);
    EXPECT_TRUE(summary.channels[0].tone_hz);
    EXPECT_FALSE(summary.channels[1].tone_hz);
    EXPECT_FALSE(summary.all_searched());

    // Starts as a pass without reasons, so what is found below was put there by judge_glitches:
    // one reason for the clicks, one for the silent channel.
    Verdict verdict{true, {}};
    judge_glitches(summary, verdict);
    EXPECT_FALSE(verdict.pass);
    EXPECT_TRUE(verdict.reasons.has(Reason::Glitch));
    EXPECT_TRUE(verdict.reasons.has(Reason::NoGlitchSearch));
    const std::vector<std::string> notes = watch.notes();
    ASSERT_EQ(notes.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this asks for a prefix.
    EXPECT_EQ(notes[0].rfind("channel 1: no steady tone", 0), 0u) << notes[0];
}

TEST(GlitchDetector, RefusesWhatItCannotRead) {
    EXPECT_THROW(GlitchDetector(0, 1, 0), std::invalid_argument);
    EXPECT_THROW(GlitchDetector(kRate, 0, 0), std::invalid_argument);
    // Channels are numbered from 0, so two channels have no channel 2.
    EXPECT_THROW(GlitchDetector(kRate, 2, 2), std::invalid_argument);
    GlitchDetector detector(kRate, 2, 0);
    std::vector<Glitch> events;
    const std::vector<std::int16_t> odd(3, 0);
    // Three values do not divide into pairs for two channels.
    EXPECT_THROW(detector.feed(odd, events), std::invalid_argument);
}

}  // namespace
}  // namespace toneprobe::measure::test
