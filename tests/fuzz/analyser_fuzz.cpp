// The analyser on arbitrary settings and streams.  Properties:
//   - settings the analyser's header calls invalid throw std::invalid_argument
//     and nothing else; all others construct;
//   - the reports do not depend on how the stream is cut: fed in blocks of
//     sizes from the input (empty ones too) they equal, field by field and
//     bit for bit, the reports of the same samples fed in one block;
//   - the frames follow the selection: per plan, frame k has index k and
//     starts at first + k hop (start_s = start / rate), where first is
//     offset + skip_seconds * rate rounded; there are as many as the stream
//     holds, at most `count`; within a frame position they come in plan
//     order, each with its channel's samples from its start on;
//   - no figure is NaN and each lies in its documented range; each frame is
//     judged against its own plan's limits;
//   - the tallies count exactly what was reported; samples_seen() is every
//     sample frame fed, and done() says whether `count` frames were reached;
//   - a block that is not whole sample frames throws std::invalid_argument
//     and reports nothing.
//
// Input, as FuzzInput fields: the sample rate (a selector byte: odd picks
// one of kRates, even reads a raw u32), the channel count (u8 % 5, so 0
// too), the plan count (u8 % 5) and each plan (its channel, u8 % 5, then
// its limits: a u16 mask of the limits given and their values), the frame
// selection (a flags byte, then offset, skip, hop and count as the flags
// choose), the stream's length in sample frames, a tone per channel
// (phase step, amplitude, DC) and a noise shift, the block sizes, where to
// try a block that is not whole frames, and last the noise bytes, added to
// the tones cyclically.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "analyser.hpp"
#include "fuzz_input.hpp"

namespace {

using toneprobe::fuzz::bits;
using toneprobe::fuzz::FuzzInput;
using namespace toneprobe::measure;

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::array<std::uint32_t, 8> kRates = {48000, 44100, 8000, 96000, 1, 0, 4294967295u, 192000};
// Values next to every rule a limit or the skip is judged by.
constexpr std::array<double, 14> kOddValues = {std::numeric_limits<double>::quiet_NaN(),
                                               kInf, -kInf, -0.0, 0.0, -60.0, 1e308, -1e308,
                                               5e-324, 100.0, -100.0, 15.0, 3.0, 0.1};
// The stream is cut so that no plan gets more than this many frames: enough
// for overlaps and gaps to show, few enough to keep each run quick.
constexpr std::uint64_t kMaxFrames = 8;
constexpr std::uint64_t kMaxStreamFrames = std::uint64_t{1} << 17;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kNever - a ? kNever : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kNever / a ? kNever : a * b;
}

double odd_double(FuzzInput& in) {
    const std::uint8_t choice = in.u8();
    if (choice < 128) {
        return kOddValues[choice % kOddValues.size()];
    }
    if (choice < 192) {
        return static_cast<std::int16_t>(in.u16()) / 16.0;
    }
    return in.f64();
}

Limits read_limits(FuzzInput& in) {
    const std::uint16_t mask = in.u16();
    Limits limits;
    const auto given = [mask](unsigned bit) { return (mask >> bit & 1u) != 0; };
    if (given(0)) {
        limits.min_level_dbfs = odd_double(in);
    }
    if (given(1)) {
        limits.expect_hz = given(10) ? in.u32() : in.u16();
    }
    if (given(2)) {
        limits.tolerance = Tolerance{.value = odd_double(in), .percent = given(3)};
    }
    if (given(4)) {
        limits.low = in.u32();
    }
    if (given(5)) {
        limits.high = in.u32();
    }
    if (given(6)) {
        limits.max_thd_db = odd_double(in);
    }
    if (given(7)) {
        limits.min_snr_db = odd_double(in);
    }
    if (given(8)) {
        limits.level_min_dbfs = odd_double(in);
    }
    if (given(9)) {
        limits.level_max_dbfs = odd_double(in);
    }
    return limits;
}

FrameSelection read_selection(FuzzInput& in) {
    const std::uint8_t flags = in.u8();
    FrameSelection selection;
    selection.offset = (flags & 1) != 0 ? in.u64() : in.u16() % 8192u;
    selection.skip_seconds = (flags & 2) != 0 ? odd_double(in) : in.u16() * 1e-5;
    switch ((flags >> 2) & 3u) {
        case 0: selection.hop = in.u16() % 8193u; break;  // 0 too
        case 1: selection.hop = 4096 + static_cast<std::int8_t>(in.u8()); break;
        case 2: selection.hop = in.u64(); break;
        default: selection.hop = 1 + in.u8(); break;
    }
    if ((flags & 16) != 0) {
        selection.count = (flags & 32) != 0 ? in.u64() : in.u8() % 10u;  // 0 too
    }
    return selection;
}

// The header's list of invalid settings, restated.
bool limits_valid(const Limits& l) {
    const auto nan = [](const std::optional<double>& v) { return v && std::isnan(*v); };
    // A limit in dB lies above -400 and up to 400.
    const auto outside = [](const std::optional<double>& v) { return v && (*v <= -400.0 || *v > 400.0); };
    if (outside(l.min_level_dbfs) || outside(l.max_thd_db) || outside(l.min_snr_db) || outside(l.level_min_dbfs) ||
        outside(l.level_max_dbfs) || (l.low && l.high && *l.low >= *l.high)) {
        return false;
    }
    return l.low.has_value() == l.high.has_value() && l.level_min_dbfs.has_value() == l.level_max_dbfs.has_value() &&
           !(l.tolerance && !l.expect_hz) &&
           !(l.tolerance && !(l.tolerance->value >= 0 && std::isfinite(l.tolerance->value))) &&
           !std::isnan(l.min_level_dbfs) && !nan(l.max_thd_db) && !nan(l.min_snr_db) && !nan(l.level_min_dbfs) &&
           !nan(l.level_max_dbfs) && !(l.level_min_dbfs && l.level_max_dbfs && *l.level_min_dbfs > *l.level_max_dbfs);
}

bool settings_valid(std::uint32_t rate, unsigned channels, const std::vector<ChannelPlan>& plans,
                    const FrameSelection& s) {
    if (rate == 0 || channels == 0 || plans.empty() || s.hop == 0 || !(s.skip_seconds >= 0) ||
        !std::isfinite(s.skip_seconds) || (s.count && *s.count == 0)) {
        return false;
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].channel >= channels || !limits_valid(plans[i].limits)) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (plans[j].channel == plans[i].channel) {
                return false;
            }
        }
    }
    return true;
}

// The first frame's start: offset plus the skip rounded to the nearest
// sample, kNever when beyond 2^64 - 1.
std::uint64_t first_start(const FrameSelection& s, std::uint32_t rate) {
    const double skip = std::round(s.skip_seconds * static_cast<double>(rate));
    if (skip >= 18446744073709551616.0) {
        return kNever;
    }
    return saturating_add(s.offset, static_cast<std::uint64_t>(skip));
}

// Frames of one channel in a stream of `length` sample frames.
std::uint64_t frames_in_stream(std::uint64_t length, std::uint64_t first, const FrameSelection& s) {
    if (length < kFrameLength || first > length - kFrameLength) {
        return 0;
    }
    const std::uint64_t frames = (length - kFrameLength - first) / s.hop + 1;
    return s.count ? std::min(frames, *s.count) : frames;
}

struct Tone {
    std::uint32_t step = 0;  // phase per sample, 2^32 a whole turn
    std::uint16_t amplitude = 0;
    std::int16_t dc = 0;
};

// A tone per channel plus the noise bytes, cyclically, shifted left by
// `noiseShift`; clipped to 16 bits.
std::vector<std::int16_t> make_stream(std::span<const Tone> tones, std::uint64_t length, unsigned noiseShift,
                                      std::span<const std::uint8_t> noise) {
    static const std::array<int, 1024> sine = [] {
        std::array<int, 1024> table{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = static_cast<int>(std::lround(32767.0 * std::sin(2 * std::numbers::pi * i / 1024.0)));
        }
        return table;
    }();
    const std::size_t channels = tones.size();
    std::vector<std::int16_t> stream(static_cast<std::size_t>(length) * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        std::uint32_t phase = 0;
        for (std::size_t n = 0; n < length; ++n) {
            const std::size_t at = n * channels + c;
            int value = tones[c].dc + ((tones[c].amplitude * sine[phase >> 22]) >> 15);
            if (!noise.empty()) {
                value += static_cast<std::int8_t>(noise[at % noise.size()]) * (1 << noiseShift);
            }
            stream[at] = static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
            phase += tones[c].step;
        }
    }
    return stream;
}

struct Collected {
    FrameReport report;
    std::size_t plan = 0;
};

// Keeps every report and checks each frame's samples against the stream.
class Collector final : public FrameSink {
public:
    Collector(std::span<const std::int16_t> stream, unsigned channels, const std::vector<ChannelPlan>& plans)
        : stream_(stream), channels_(channels), plans_(plans) {}

    void on_frame(const FrameReport& report, std::span<const std::int16_t, kFrameLength> samples) override {
        // Plan order within each frame position.
        const std::size_t plan = reports.size() % plans_.size();
        FUZZ_CHECK(report.channel == plans_[plan].channel);
        FUZZ_CHECK(report.index == reports.size() / plans_.size());
        const std::size_t length = stream_.size() / channels_;
        FUZZ_CHECK(length >= kFrameLength && report.start <= length - kFrameLength);
        for (std::size_t n = 0; n < kFrameLength; ++n) {
            FUZZ_CHECK(samples[n] == stream_[(report.start + n) * channels_ + report.channel]);
        }
        reports.push_back({report, plan});
    }

    std::vector<Collected> reports;

private:
    std::span<const std::int16_t> stream_;
    unsigned channels_;
    const std::vector<ChannelPlan>& plans_;
};

bool same_figures(const Figures& a, const Figures& b) {
    return bits(a.dc_offset) == bits(b.dc_offset) && bits(a.level_dbfs) == bits(b.level_dbfs) &&
           bits(a.peak_dbfs) == bits(b.peak_dbfs) && a.clipped_samples == b.clipped_samples &&
           a.fundamental_bin == b.fundamental_bin && bits(a.frequency_hz) == bits(b.frequency_hz) &&
           a.harmonics_counted == b.harmonics_counted && bits(a.thd_db) == bits(b.thd_db) &&
           bits(a.thd_percent) == bits(b.thd_percent) && bits(a.thdn_db) == bits(b.thdn_db) &&
           bits(a.snr_db) == bits(b.snr_db);
}

bool same_library(const LibraryResult& a, const LibraryResult& b) {
    return a.bin == b.bin && a.freqs.fundamental == b.freqs.fundamental && a.freqs.second == b.freqs.second &&
           a.freqs.third == b.freqs.third && a.powers.fundamental == b.powers.fundamental &&
           a.powers.second == b.powers.second && a.powers.third == b.powers.third;
}

bool same_report(const FrameReport& a, const FrameReport& b) {
    return a.channel == b.channel && a.index == b.index && a.start == b.start && bits(a.start_s) == bits(b.start_s) &&
           same_library(a.measurement.library, b.measurement.library) &&
           same_figures(a.measurement.figures, b.measurement.figures) &&
           a.judgement.library.freq_check == b.judgement.library.freq_check &&
           a.judgement.library.magnitude_check == b.judgement.library.magnitude_check &&
           a.judgement.reasons == b.judgement.reasons;
}

void check_report(const FrameReport& r, const ChannelPlan& plan, std::uint64_t first, const FrameSelection& s,
                  std::uint32_t rate) {
    FUZZ_CHECK(r.start == first + r.index * s.hop);
    FUZZ_CHECK(bits(r.start_s) == bits(static_cast<double>(r.start) / static_cast<double>(rate)));
    const Figures& f = r.measurement.figures;
    for (const double figure : {f.dc_offset, f.level_dbfs, f.peak_dbfs, f.frequency_hz, f.thd_db, f.thd_percent,
                                f.thdn_db, f.snr_db}) {
        FUZZ_CHECK(!std::isnan(figure));
    }
    FUZZ_CHECK(f.fundamental_bin >= kDcLobeBins && f.fundamental_bin < kFrameLength / 2);
    FUZZ_CHECK(f.harmonics_counted <= kHighestHarmonic - 1);
    FUZZ_CHECK(f.clipped_samples <= kFrameLength);
    FUZZ_CHECK(r.measurement.library.bin < kFrameLength / 2);
    const Judgement again = judge_frame(r.measurement, plan.limits);
    FUZZ_CHECK(again.reasons == r.judgement.reasons);
    FUZZ_CHECK(again.library.freq_check == r.judgement.library.freq_check);
    FUZZ_CHECK(again.library.magnitude_check == r.judgement.library.magnitude_check);
    FUZZ_CHECK(!r.judgement.reasons.has(Reason::NoFrames));
}

void check_tallies(const Analyser& analyser, const std::vector<Collected>& reports) {
    const std::span<const Tally> tallies = analyser.tallies();
    FUZZ_CHECK(tallies.size() == analyser.plans().size());
    std::vector<Tally> expected(tallies.size());
    for (const Collected& c : reports) {
        Tally& t = expected[c.plan];
        ++t.frames;
        t.passed_frames += c.report.judgement.reasons.empty() ? 1 : 0;
        c.report.judgement.reasons.for_each([&t](Reason reason) { ++t.reason_counts[static_cast<std::size_t>(reason)]; });
    }
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        FUZZ_CHECK(tallies[i].frames == expected[i].frames);
        FUZZ_CHECK(tallies[i].passed_frames == expected[i].passed_frames);
        FUZZ_CHECK(tallies[i].reason_counts == expected[i].reason_counts);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t rateChoice = in.u8();
    const std::uint32_t rate = (rateChoice & 1) != 0 ? kRates[(rateChoice >> 1) % kRates.size()] : in.u32();
    const unsigned channels = in.u8() % 5u;
    std::vector<ChannelPlan> plans(in.u8() % 5u);
    for (ChannelPlan& plan : plans) {
        plan.channel = in.u8() % 5u;
        plan.limits = read_limits(in);
    }
    const FrameSelection selection = read_selection(in);

    const bool valid = settings_valid(rate, channels, plans, selection);
    std::optional<Analyser> whole;
    try {
        whole.emplace(rate, channels, plans, selection);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!valid);
        return 0;
    }
    FUZZ_CHECK(valid);
    Analyser cut(rate, channels, plans, selection);

    // The stream: cut so that no plan gets more than kMaxFrames frames.
    const std::uint64_t first = first_start(selection, rate);
    const std::uint64_t longest =
        saturating_add(first, saturating_add(kFrameLength, saturating_mul(kMaxFrames, selection.hop))) - 1;
    const std::uint64_t length = std::min<std::uint64_t>(in.u32() % (kMaxStreamFrames + 1), longest);
    std::vector<Tone> tones(channels);
    for (Tone& tone : tones) {
        tone = Tone{in.u32(), in.u16(), static_cast<std::int16_t>(in.u16())};
    }
    const unsigned noiseShift = in.u8() % 9u;
    std::vector<std::size_t> blockFrames(1 + in.u8() % 8u);
    for (std::size_t& frames : blockFrames) {
        frames = in.u16();
    }
    const std::size_t misalignedBefore = in.u8();  // the block before which to try one; >= 16: none
    std::vector<std::uint8_t> noise(in.remaining());
    for (std::uint8_t& byte : noise) {
        byte = in.u8();
    }
    const std::vector<std::int16_t> stream = make_stream(tones, length, noiseShift, noise);

    Collector wholeReports(stream, channels, plans);
    whole->feed(stream, wholeReports);
    FUZZ_CHECK(whole->samples_seen() == length);

    Collector cutReports(stream, channels, plans);
    const std::span<const std::int16_t> all(stream);
    std::uint64_t position = 0;
    for (std::size_t block = 0; position < length; ++block) {
        const std::size_t reported = cutReports.reports.size();
        if (block == misalignedBefore && channels > 1) {
            bool refused = false;
            try {
                cut.feed(all.subspan(position * channels, 1), cutReports);
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            FUZZ_CHECK(refused);
            FUZZ_CHECK(cutReports.reports.size() == reported && cut.samples_seen() == position);
        }
        std::size_t frames = blockFrames[block % blockFrames.size()];
        if (frames == 0) {
            cut.feed(all.subspan(position * channels, 0), cutReports);
            FUZZ_CHECK(cutReports.reports.size() == reported && cut.samples_seen() == position);
            frames = 1;
        }
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(frames, length - position));
        cut.feed(all.subspan(position * channels, take * channels), cutReports);
        position += take;
        FUZZ_CHECK(cut.samples_seen() == position);
    }

    // The same reports, as the selection has them.
    const std::uint64_t expectedFrames = frames_in_stream(length, first, selection);
    FUZZ_CHECK(wholeReports.reports.size() == expectedFrames * plans.size());
    FUZZ_CHECK(cutReports.reports.size() == wholeReports.reports.size());
    for (std::size_t i = 0; i < wholeReports.reports.size(); ++i) {
        const Collected& one = wholeReports.reports[i];
        FUZZ_CHECK(same_report(one.report, cutReports.reports[i].report));
        check_report(one.report, plans[one.plan], first, selection, rate);
    }
    const bool reachedCount = selection.count && expectedFrames == *selection.count;
    FUZZ_CHECK(whole->done() == reachedCount && cut.done() == reachedCount);
    check_tallies(*whole, wholeReports.reports);
    check_tallies(cut, cutReports.reports);
    return 0;
}
