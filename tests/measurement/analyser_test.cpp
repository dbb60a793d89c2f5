// The analyser: which frames it cuts from a stream (offset, skip, hop,
// count), that they hold the stream's samples and count the samples marked
// as having no value, that the reports are the same however the stream is
// cut into blocks, and what it refuses.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyser.hpp"
#include "signals.hpp"

namespace toneprobe::measure::test {
namespace {

// The expected starts and times below are worked out from this rate: a skip of 0.01 s is 480
// samples, and one of 0.25 s is 12000.
constexpr std::uint32_t kRate = 48000;
constexpr unsigned kChannels = 3;
// Four back-to-back frames of 4096 end at 16384, and the 3616 samples left over are too few for a
// fifth. The latest start that still fits is 20000 - 4096 = 15904, which several cases below are
// built around.
constexpr std::size_t kStreamFrames = 20000;  // sample frames

// Channel 0: 1 kHz at -6 dBFS; channel 1: noise; channel 2: 1.5 kHz at -20
// dBFS; each sample a function of its position, so any slice can be
// recomputed.
std::vector<std::int16_t> make_stream() {
    const Component low{1000.0, amplitude_at(-6.0)};
    const Component high{1500.0, amplitude_at(-20.0)};
    const std::vector<double> first = synthesise(std::span(&low, 1), kRate, kStreamFrames);
    const std::vector<double> noise = synthesise({}, kRate, kStreamFrames, 3000.0, 5);
    const std::vector<double> third = synthesise(std::span(&high, 1), kRate, kStreamFrames);
    std::vector<std::int16_t> stream;
    for (std::size_t n = 0; n < kStreamFrames; ++n) {
        stream.push_back(to_16_bits(first[n]));
        stream.push_back(to_16_bits(noise[n]));
        stream.push_back(to_16_bits(third[n]));
    }
    return stream;
}

// Made once, on the first call, and shared by the tests. The reference stays valid for the rest of
// the run, so spans over the stream can be handed to feed without copying.
const std::vector<std::int16_t>& stream() {
    static const std::vector<std::int16_t> made = make_stream();
    return made;
}

// Samples the source marked as having no value, as interleaved indices:
// inside frames and between them, on analysed channels (0 and 2) and on
// the one that is not (1), at a frame's first and last sample.
const std::vector<std::size_t>& invalid_marks() {
    // The list must stay in ascending order, because analyse() finds a block's marks in it by
    // binary search. A new mark has to go in at its sorted place.
    static const std::vector<std::size_t> marks = [] {
        // The pairs are {sample frame, channel}. 4095 and 4096 lie on either side of the first
        // back-to-back boundary, 15903 is the sample just before the latest possible start, and
        // 19999 is the stream's last.
        const std::pair<std::size_t, unsigned> at[] = {{0, 2},    {5, 0},    {4095, 0},  {4096, 2},  {4100, 1},
                                                       {7000, 0}, {7000, 2}, {12000, 0}, {15903, 2}, {19999, 0}};
        std::vector<std::size_t> made;
        for (const auto& [frame, channel] : at) {
            // For example {4100, 1} becomes 4100 * 3 + 1 = 12301.
            made.push_back(frame * kChannels + channel);
        }
        return made;
    }();
    return marks;
}

// The marks of one channel's samples from `start` for `length` samples.
std::uint32_t marks_in(unsigned channel, std::uint64_t start, std::uint64_t length) {
    // Undoes the interleaving: the remainder gives the channel and the quotient the sample frame.
    // The range is half open, so for channel 0 from 0 over 4096 samples the marks at 5 and 4095
    // count, giving 2, while one at 4096 would belong to the next frame.
    return static_cast<std::uint32_t>(std::count_if(invalid_marks().begin(), invalid_marks().end(), [&](std::size_t i) {
        return i % kChannels == channel && i / kChannels >= start && i / kChannels < start + length;
    }));
}

struct Record {
    FrameReport report;
    Frame samples;
};

// Keeps a copy of each report and its samples in the order they arrive, so the tests can check the
// order as well as the contents once feeding is over.
class RecordingSink : public FrameSink {
public:
    void on_frame(const FrameReport& report, std::span<const std::int16_t, kFrameLength> samples) override {
        Record record{report, {}};
        std::copy(samples.begin(), samples.end(), record.samples.begin());
        records.push_back(record);
    }
    std::vector<Record> records;
};

// The plans: channel 2, then channel 0, with an expectation each.
std::vector<ChannelPlan> two_plans() {
    // Channel 2 is put before channel 0 on purpose: reports sorted by channel number instead of
    // plan order would then fail the tests.
    ChannelPlan third{2, {}};
    third.limits.expect_hz = 1500;
    ChannelPlan first{0, {}};
    first.limits.expect_hz = 1000;
    return {third, first};
}

// Feeds the stream in blocks whose sizes (in sample frames) cycle through
// `sizes`.
std::vector<Record> analyse(const FrameSelection& selection, std::span<const std::size_t> sizes) {
    // A new analyser for each call, so runs with different block sizes share no state and can be
    // compared.
    Analyser analyser(kRate, kChannels, two_plans(), selection);
    RecordingSink sink;
    std::size_t position = 0;
    // `sizes` must not be empty and must hold a size above zero, or the loop could not advance.
    // With {7, 4097, 1, 999, 8191, 3} one cycle covers 13298 sample frames, and the second is cut
    // short when the stream ends.
    for (std::size_t i = 0; position < kStreamFrames; ++i) {
        const std::size_t size = std::min(sizes[i % sizes.size()], kStreamFrames - position);
        // The block covers the interleaved indices from position * 3 up to, but not including,
        // (position + size) * 3. The second search starts at the first one's result, as no earlier
        // mark can be in the block.
        const auto first = std::lower_bound(invalid_marks().begin(), invalid_marks().end(), position * kChannels);
        const auto end = std::lower_bound(first, invalid_marks().end(), (position + size) * kChannels);
        std::vector<std::size_t> marks;
        for (auto mark = first; mark != end; ++mark) {
            // feed takes marks relative to its own block. With blocks of one sample frame, the
            // mark 12301 is in the block at position 4100 and is passed as 12301 - 12300 = 1.
            marks.push_back(*mark - position * kChannels);
        }
        analyser.feed(std::span(stream()).subspan(position * kChannels, size * kChannels), sink, marks);
        position += size;
    }
    // Counted in sample frames, not interleaved values, and up to the stream's end even when a
    // count stopped the analysis earlier.
    EXPECT_EQ(analyser.samples_seen(), kStreamFrames);
    return sink.records;
}

::testing::AssertionResult same_records(const std::vector<Record>& actual, const std::vector<Record>& expected) {
    // Checked first because the loop below indexes both lists with the same i.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " reports, expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const FrameReport& a = actual[i].report;
        const FrameReport& e = expected[i].report;
        const Figures& af = a.measurement.figures;
        const Figures& ef = e.measurement.figures;
        // Figures are compared exactly, with no tolerance: the same samples must give the same
        // results to the last bit, however they arrived. A sum carried differently from block to
        // block would show up here.
        const bool same = a.channel == e.channel && a.index == e.index && a.start == e.start &&
                          a.start_s == e.start_s && a.measurement.library.bin == e.measurement.library.bin &&
                          a.measurement.library.freqs.fundamental == e.measurement.library.freqs.fundamental &&
                          a.measurement.library.powers.fundamental == e.measurement.library.powers.fundamental &&
                          af.level_dbfs == ef.level_dbfs && af.frequency_hz == ef.frequency_hz &&
                          af.thd_db == ef.thd_db && af.snr_db == ef.snr_db &&
                          af.invalid_samples == ef.invalid_samples &&
                          a.judgement.reasons == e.judgement.reasons &&
                          a.judgement.library.freq_check == e.judgement.library.freq_check &&
                          actual[i].samples == expected[i].samples;
        if (!same) {
            return ::testing::AssertionFailure() << "report " << i << " differs (channel " << a.channel << ", start "
                                                 << a.start << " against " << e.start << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// `first` is written out by hand for each case instead of being computed from the selection, so
// the offset, skip and rounding are tested against an independent number.
struct SelectionCase {
    const char* name;
    FrameSelection selection;
    std::uint64_t first;  // the first frame's start
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of the bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class Selection : public testing::TestWithParam<SelectionCase> {};

// Frames start at first, first + hop, ... while they fit in the stream
// (or `count` of them), each channel's frame holds that channel's samples
// from its start and counts the marks among them (and fails for them alone),
// channels come in plan order, and cutting the stream into blocks of one
// sample frame or of odd sizes changes nothing.
TEST_P(Selection, CutsTheFramesAskedForWhateverTheBlocks) {
    const SelectionCase& c = GetParam();
    // The whole stream in one block gives the reference records. They are checked against the
    // stream itself, and the other block sizes are then checked against them.
    const std::size_t whole[] = {kStreamFrames};
    const std::vector<Record> records = analyse(c.selection, whole);

    std::vector<std::uint64_t> starts;
    // Back to back gives 0, 4096, 8192 and 12288, as 16384 is past 15904. A `first` beyond 15904
    // ends the loop at once, so the case must give no reports; that also keeps the largest 64-bit
    // start from being added to and wrapping.
    for (std::uint64_t start = c.first; start <= kStreamFrames - kFrameLength; start += c.selection.hop) {
        // The count is an upper bound, and the stream may end first: from 12000 with a hop of 4096
        // the next start would be 16096, past 15904, so one start is listed for a count of 2.
        if (c.selection.count && starts.size() == *c.selection.count) {
            break;
        }
        starts.push_back(start);
    }
    // Two plans give two reports for each start. This has to be an ASSERT, since starts[i / 2]
    // below would otherwise run past the end if there were too many reports.
    ASSERT_EQ(records.size(), 2 * starts.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FrameReport& report = records[i].report;
        const unsigned channel = i % 2 == 0 ? 2 : 0;
        SCOPED_TRACE(testing::Message() << "report " << i);
        EXPECT_EQ(report.channel, channel);
        // Both channels' reports for one start share an index, so it counts frame positions and
        // not reports.
        EXPECT_EQ(report.index, i / 2);
        EXPECT_EQ(report.start, starts[i / 2]);
        EXPECT_DOUBLE_EQ(report.start_s, static_cast<double>(starts[i / 2]) / kRate);
        for (std::size_t n = 0; n < kFrameLength; ++n) {
            if (records[i].samples[n] != stream()[(report.start + n) * kChannels + channel]) {
                ADD_FAILURE() << "sample " << n << " is not the stream's";
                // One mismatch is enough; a shifted frame would otherwise add up to 4096 failures.
                break;
            }
        }
        // Both outcomes occur in the back-to-back case: the frame at 8192 holds the mark at 12000
        // on channel 0 and fails, while channel 2 has none there and passes.
        const std::uint32_t invalid = marks_in(channel, report.start, kFrameLength);
        EXPECT_EQ(report.measurement.figures.invalid_samples, invalid);
        EXPECT_EQ(report.judgement.reasons.has(Reason::InvalidSamples), invalid > 0);
        EXPECT_EQ(report.judgement.pass(), invalid == 0);
    }

    const std::size_t single[] = {1};
    EXPECT_TRUE(same_records(analyse(c.selection, single), records));
    // These sizes put block edges at changing places within frames. The 8191 block runs from 5104
    // to 13295, so in the back-to-back case two frames, ending at 8192 and 12288, are completed by
    // one feed.
    const std::size_t odd[] = {7, 4097, 1, 999, 8191, 3};
    EXPECT_TRUE(same_records(analyse(c.selection, odd), records));
}

constexpr double kSample = 1.0 / kRate;
// A selection is written as offset in samples, skip in seconds, hop and count, with empty braces
// for no count. Offset and skip add up: 100 + 0.01 * 48000 = 580. The start 15905 would need 20001
// samples and so gives no frame.
INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    testing::Values(SelectionCase{"back to back", {}, 0},
                    SelectionCase{"overlapping, after an offset and a skip", {100, 0.01, 3000, {}}, 580},
                    SelectionCase{"with gaps", {7, 0.0, 5000, {}}, 7},
                    SelectionCase{"hop of one sample, three frames", {0, 0.0, 1, 3}, 0},
                    SelectionCase{"two frames after a quarter second", {0, 0.25, 4096, 2}, 12000},
                    SelectionCase{"skip rounded down", {0, 10.4 * kSample, 4096, 1}, 10},
                    SelectionCase{"skip rounded up", {0, 10.6 * kSample, 4096, 1}, 11},
                    SelectionCase{"first frame ends on the stream's last sample", {15904, 0.0, 4096, {}}, 15904},
                    SelectionCase{"first frame one sample past the end", {15905, 0.0, 4096, {}}, 15905},
                    SelectionCase{"a skip longer than any stream",
                                  {0, 1e300, 4096, {}},
                                  std::numeric_limits<std::uint64_t>::max()}));

TEST(Analyser, StopsAfterCountAndKeepsCountingSamples) {
    Analyser analyser(kRate, kChannels, two_plans(), FrameSelection{0, 0.0, 4096, 2});
    RecordingSink sink;
    // 9000 sample frames are enough for the two frames ending at 8192, which make four reports
    // over two plans. The other 11000 must add to samples_seen but give no report.
    analyser.feed(std::span(stream()).subspan(0, 9000 * kChannels), sink);
    EXPECT_TRUE(analyser.done());
    EXPECT_EQ(sink.records.size(), 4u);
    analyser.feed(std::span(stream()).subspan(9000 * kChannels), sink);
    EXPECT_EQ(sink.records.size(), 4u);
    EXPECT_EQ(analyser.samples_seen(), kStreamFrames);
}

TEST(Analyser, TalliesEachPlanInOrder) {
    std::vector<ChannelPlan> plans = two_plans();
    plans.push_back(ChannelPlan{1, {}});  // noise
    // This is set after the push_back but concerns the second plan, channel 0, whose tone is then
    // an octave below what is expected. Its four frames must all fail for frequency, without
    // touching the tallies of the plans on either side.
    plans[1].limits.expect_hz = 2000;     // channel 0 holds 1 kHz
    Analyser analyser(kRate, kChannels, plans, FrameSelection{});
    RecordingSink sink;
    analyser.feed(stream(), sink);
    ASSERT_EQ(analyser.tallies().size(), 3u);
    const Tally& third = analyser.tallies()[0];
    const Tally& first = analyser.tallies()[1];
    const Tally& noise = analyser.tallies()[2];
    EXPECT_EQ(third.frames, 4u);
    EXPECT_EQ(third.passed_frames, 4u);
    EXPECT_EQ(first.passed_frames, 0u);
    EXPECT_EQ(first.reason_counts[static_cast<std::size_t>(Reason::Frequency)], 4u);
    EXPECT_EQ(noise.reason_counts[static_cast<std::size_t>(Reason::NoTone)], 4u);
    // Without a count the analyser is not done, even at the end of this stream, since more samples
    // could still complete a frame.
    EXPECT_FALSE(analyser.done());
}

struct InvalidCase {
    const char* name;
    std::uint32_t sampleRate;
    unsigned channels;
    std::vector<ChannelPlan> plans;
    FrameSelection selection;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

std::vector<ChannelPlan> one_plan(Limits limits = {}) { return {ChannelPlan{0, limits}}; }

// Takes a plain function pointer, so the lambdas in the table cannot capture. They start from
// default limits and change just the fields their case is about.
Limits with(void (*set)(Limits&)) {
    Limits limits;
    set(limits);
    return limits;
}

class Refuses : public testing::TestWithParam<InvalidCase> {};

TEST_P(Refuses, WithOneLineMessage) {
    const InvalidCase& c = GetParam();
    try {
        // Refusal has to come from the constructor, before any sample is fed. An exception of
        // another type is not caught here, and GoogleTest reports it as a failure.
        Analyser analyser(c.sampleRate, c.channels, c.plans, c.selection);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// NaN makes every ordered comparison false, so a check such as "less than zero" would let it
// through; it needs cases of its own. Being a namespace-scope constant, it can be used in the
// lambdas without a capture.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The cases depart from a plain setup of 48 kHz, one plan on channel 0 and default limits. The
// repeated channel is listed as 1, 0, 1 so that comparing neighbouring plans would not be enough
// to find it.
INSTANTIATE_TEST_SUITE_P(
    Table, Refuses,
    testing::Values(
        InvalidCase{"sample rate 0", 0, 1, one_plan(), {}}, InvalidCase{"no channels", kRate, 0, one_plan(), {}},
        InvalidCase{"no plans", kRate, 1, {}, {}},
        InvalidCase{"channel out of range", kRate, 2, {ChannelPlan{2, {}}}, {}},
        InvalidCase{"channel twice", kRate, 2, {ChannelPlan{1, {}}, ChannelPlan{0, {}}, ChannelPlan{1, {}}}, {}},
        InvalidCase{"hop 0", kRate, 1, one_plan(), {0, 0.0, 0, {}}},
        InvalidCase{"negative skip", kRate, 1, one_plan(), {0, -0.5, 4096, {}}},
        InvalidCase{"infinite skip", kRate, 1, one_plan(), {0, std::numeric_limits<double>::infinity(), 4096, {}}},
        InvalidCase{"NaN skip", kRate, 1, one_plan(), {0, kNaN, 4096, {}}},
        InvalidCase{"count 0", kRate, 1, one_plan(), {0, 0.0, 4096, 0}},
        InvalidCase{"low without high", kRate, 1, one_plan(with([](Limits& l) { l.low = 5; })), {}},
        InvalidCase{"high without low", kRate, 1, one_plan(with([](Limits& l) { l.high = 5; })), {}},
        InvalidCase{"one level bound", kRate, 1, one_plan(with([](Limits& l) { l.level_max_dbfs = -3.0; })), {}},
        InvalidCase{"empty level range",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) {
                        l.level_min_dbfs = -3.0;
                        l.level_max_dbfs = -6.0;
                    })),
                    {}},
        InvalidCase{"tolerance without expect",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) {
                        l.tolerance = Tolerance{1.0, false};
                    })),
                    {}},
        InvalidCase{"negative tolerance",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) {
                        // The expectation is set so that the tolerance cannot be refused for
                        // lacking one, which leaves its sign as the reason.
                        l.expect_hz = 1000;
                        l.tolerance = Tolerance{-1.0, false};
                    })),
                    {}},
        InvalidCase{"NaN limit", kRate, 1, one_plan(with([](Limits& l) { l.min_snr_db = kNaN; })), {}},
        InvalidCase{"low equal to high",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) {
                        // Equal bounds are refused as well as reversed ones: `low` must be
                        // strictly below `high`.
                        l.low = 5;
                        l.high = 5;
                    })),
                    {}},
        InvalidCase{"low above high",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) {
                        l.low = 9;
                        l.high = 5;
                    })),
                    {}},
        InvalidCase{"THD limit at -400 dB", kRate, 1, one_plan(with([](Limits& l) { l.max_thd_db = -400.0; })), {}},
        InvalidCase{"SNR limit above 400 dB", kRate, 1, one_plan(with([](Limits& l) { l.min_snr_db = 400.5; })), {}},
        InvalidCase{"silence below -400 dBFS",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) { l.min_level_dbfs = -1e6; })),
                    {}},
        InvalidCase{"level range beyond 400 dBFS",
                    kRate,
                    1,
                    one_plan(with([](Limits& l) {
                        // The lower bound is an ordinary value and the two are in order, so the
                        // size of the upper one is what gets this refused.
                        l.level_min_dbfs = -3.0;
                        l.level_max_dbfs = 1e9;
                    })),
                    {}}));

TEST(Analyser, RefusesBlocksOfPartFrames) {
    Analyser analyser(kRate, kChannels, two_plans(), FrameSelection{});
    RecordingSink sink;
    // Seven values are two sample frames of three channels and one value over.
    EXPECT_THROW(analyser.feed(std::span(stream()).subspan(0, 7), sink), std::invalid_argument);
}

TEST(Analyser, RefusesMarksOutsideTheBlockOrOutOfOrder) {
    // The block below has 9 values, so valid marks run from 0 to 8. The cases are one past the
    // end, a repeated mark and a descending pair: marks must be strictly increasing.
    const std::vector<std::vector<std::size_t>> cases = {{9}, {3, 3}, {5, 2}};
    for (const std::vector<std::size_t>& marks : cases) {
        // Made anew for each case, so none depends on the state a refused feed leaves behind.
        Analyser analyser(kRate, kChannels, two_plans(), FrameSelection{});
        RecordingSink sink;
        EXPECT_THROW(analyser.feed(std::span(stream()).subspan(0, 9), sink, marks), std::invalid_argument);
    }
}

}  // namespace
}  // namespace toneprobe::measure::test
