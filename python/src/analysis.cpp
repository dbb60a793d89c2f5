// The analyser runs with the GIL released: the source is read and every
// frame measured and judged in C++, the results gathered in plain vectors,
// and only once the stream has ended are they turned into numpy arrays.
#include "analysis.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "analyser.hpp"
#include "array_checks.hpp"
#include "glitch_watch.hpp"
#include "sample_source.hpp"
#include "settings.hpp"
#include "tally.hpp"

namespace toneprobe::python {
namespace {

namespace py = pybind11;
using measure::kFrameLength;

constexpr std::size_t kBlockFrames = 16384;  // sample frames read at a time

std::uint32_t reason_mask(measure::ReasonSet reasons) {
    std::uint32_t mask = 0;
    reasons.for_each([&mask](measure::Reason reason) { mask |= 1u << static_cast<unsigned>(reason); });
    return mask;
}

// 1 pass, 0 fail, -1 not evaluated.
std::int8_t verdict_code(const std::optional<bool>& verdict) { return verdict ? (*verdict ? 1 : 0) : -1; }

// A failing frame kept whole: its samples and the library's spectrum of it.
struct KeptFrame {
    unsigned channel = 0;
    std::uint64_t index = 0;
    std::uint64_t start = 0;
    std::array<std::int16_t, kFrameLength> samples{};
    measure::LibrarySpectrum spectrum;
};

// Every frame's results, one vector per column.
class Columns final : public measure::FrameSink {
public:
    Columns(std::uint32_t sampleRate, std::size_t keepFailing) : sampleRate_(sampleRate), keepFailing_(keepFailing) {}

    void on_frame(const measure::FrameReport& report, std::span<const std::int16_t, kFrameLength> samples) override {
        const measure::LibraryResult& library = report.measurement.library;
        const measure::Figures& figures = report.measurement.figures;
        frame_.push_back(report.index);
        channel_.push_back(report.channel);
        startSample_.push_back(report.start);
        startS_.push_back(report.start_s);
        bin_.push_back(library.bin);
        fundamentalHz_.push_back(library.freqs.fundamental);
        secondHz_.push_back(library.freqs.second);
        thirdHz_.push_back(library.freqs.third);
        fundamentalPower_.push_back(library.powers.fundamental);
        secondPower_.push_back(library.powers.second);
        thirdPower_.push_back(library.powers.third);
        freqCheck_.push_back(verdict_code(report.judgement.library.freq_check));
        magnitudeCheck_.push_back(verdict_code(report.judgement.library.magnitude_check));
        fundamentalBin_.push_back(figures.fundamental_bin);
        frequencyHz_.push_back(figures.frequency_hz);
        levelDbfs_.push_back(figures.level_dbfs);
        peakDbfs_.push_back(figures.peak_dbfs);
        dcOffset_.push_back(figures.dc_offset);
        clippedSamples_.push_back(figures.clipped_samples);
        invalidSamples_.push_back(figures.invalid_samples);
        harmonicsCounted_.push_back(figures.harmonics_counted);
        thdDb_.push_back(figures.thd_db);
        thdPercent_.push_back(figures.thd_percent);
        thdnDb_.push_back(figures.thdn_db);
        snrDb_.push_back(figures.snr_db);
        passed_.push_back(report.judgement.pass());
        reasonMask_.push_back(reason_mask(report.judgement.reasons));
        if (!report.judgement.pass() && kept_.size() < keepFailing_) {
            KeptFrame& kept = kept_.emplace_back();
            kept.channel = report.channel;
            kept.index = report.index;
            kept.start = report.start;
            std::copy(samples.begin(), samples.end(), kept.samples.begin());
            kept.spectrum = measure::library_spectrum(samples, sampleRate_);
        }
    }

    py::dict to_python() const {
        py::dict columns;
        columns["frame"] = array_of(frame_);
        columns["channel"] = array_of(channel_);
        columns["start_sample"] = array_of(startSample_);
        columns["start_s"] = array_of(startS_);
        columns["bin"] = array_of(bin_);
        columns["fundamental_hz"] = array_of(fundamentalHz_);
        columns["second_hz"] = array_of(secondHz_);
        columns["third_hz"] = array_of(thirdHz_);
        columns["fundamental_power"] = array_of(fundamentalPower_);
        columns["second_power"] = array_of(secondPower_);
        columns["third_power"] = array_of(thirdPower_);
        columns["freq_check"] = array_of(freqCheck_);
        columns["magnitude_check"] = array_of(magnitudeCheck_);
        columns["fundamental_bin"] = array_of(fundamentalBin_);
        columns["frequency_hz"] = array_of(frequencyHz_);
        columns["level_dbfs"] = array_of(levelDbfs_);
        columns["peak_dbfs"] = array_of(peakDbfs_);
        columns["dc_offset"] = array_of(dcOffset_);
        columns["clipped_samples"] = array_of(clippedSamples_);
        columns["invalid_samples"] = array_of(invalidSamples_);
        columns["harmonics_counted"] = array_of(harmonicsCounted_);
        columns["thd_db"] = array_of(thdDb_);
        columns["thd_percent"] = array_of(thdPercent_);
        columns["thdn_db"] = array_of(thdnDb_);
        columns["snr_db"] = array_of(snrDb_);
        py::array_t<bool> passed(static_cast<py::ssize_t>(passed_.size()));
        std::copy(passed_.begin(), passed_.end(), passed.mutable_data());
        columns["passed"] = passed;
        columns["reason_mask"] = array_of(reasonMask_);
        return columns;
    }

    py::list kept_to_python() const {
        py::list kept;
        for (const KeptFrame& frame : kept_) {
            py::dict entry;
            entry["channel"] = frame.channel;
            entry["frame"] = frame.index;
            entry["start_sample"] = frame.start;
            entry["samples"] = array_of(std::vector<std::int16_t>(frame.samples.begin(), frame.samples.end()));
            entry["power"] = array_of(std::vector<std::uint32_t>(frame.spectrum.power.begin(), frame.spectrum.power.end()));
            entry["bin"] = frame.spectrum.bin;
            kept.append(entry);
        }
        return kept;
    }

private:
    template <typename T>
    static py::array_t<T> array_of(const std::vector<T>& values) {
        py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
        std::copy(values.begin(), values.end(), array.mutable_data());
        return array;
    }

    std::uint32_t sampleRate_;
    std::size_t keepFailing_;
    std::vector<std::uint64_t> frame_, startSample_;
    std::vector<std::uint32_t> channel_, bin_, fundamentalHz_, secondHz_, thirdHz_, fundamentalPower_, secondPower_,
        thirdPower_, fundamentalBin_, clippedSamples_, invalidSamples_, harmonicsCounted_, reasonMask_;
    std::vector<std::int8_t> freqCheck_, magnitudeCheck_;
    std::vector<double> startS_, frequencyHz_, levelDbfs_, peakDbfs_, dcOffset_, thdDb_, thdPercent_, thdnDb_,
        snrDb_;
    std::vector<bool> passed_;
    std::vector<KeptFrame> kept_;
};

struct Request {
    std::optional<std::vector<unsigned>> channels;  // none: every channel
    std::vector<measure::Limits> limits;            // one for all, or one per analysed channel
    measure::FrameSelection selection;
    measure::Requirement requirement;
    std::size_t keepFailing = 0;
    bool glitches = false;  // also search each analysed channel's tone for glitches
};

std::vector<measure::ChannelPlan> channel_plans(const Request& request, unsigned streamChannels,
                                                const std::string& name) {
    std::vector<unsigned> chosen;
    if (request.channels) {
        chosen = *request.channels;
    } else {
        for (unsigned c = 0; c < streamChannels; ++c) {
            chosen.push_back(c);
        }
    }
    if (request.limits.size() != 1 && request.limits.size() != chosen.size()) {
        throw py::value_error(name + ": " + std::to_string(request.limits.size()) + " sets of limits for " +
                              std::to_string(chosen.size()) + " analysed channel" + (chosen.size() == 1 ? "" : "s") +
                              ": give one, or one per channel");
    }
    std::vector<measure::ChannelPlan> plans;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        plans.push_back({chosen[i], request.limits.size() == 1 ? request.limits[0] : request.limits[i]});
    }
    return plans;
}

py::dict stream_info(const sources::StreamInfo& info) {
    py::dict out;
    out["name"] = info.name;
    out["format"] = info.format;
    out["encoding"] = info.encoding;
    out["converted"] = info.converted;
    out["sample_rate"] = info.sample_rate;
    out["channels"] = info.channels;
    out["declared_frames"] = info.declared_frames ? py::cast(*info.declared_frames) : py::none();
    return out;
}

py::list reason_names(measure::ReasonSet reasons) {
    py::list names;
    reasons.for_each([&names](measure::Reason reason) { names.append(std::string(measure::reason_name(reason))); });
    return names;
}

py::dict glitch_record(const measure::ChannelGlitch& found) {
    const measure::Glitch& glitch = found.glitch;
    py::dict record;
    record["channel"] = found.channel;
    record["time_s"] = glitch.start_s;
    record["kind"] = std::string(measure::glitch_kind_name(glitch.kind));
    record["duration_s"] = glitch.duration_s;
    record["start_sample"] = glitch.start;
    record["length_samples"] = glitch.length;
    record["depth_db"] = glitch.depth_db ? py::cast(*glitch.depth_db) : py::none();
    record["phase_deg"] = glitch.phase_deg ? py::cast(*glitch.phase_deg) : py::none();
    return record;
}

// The glitch watch's sink when only its summary is wanted.
class DropGlitches final : public measure::GlitchSink {
public:
    void on_glitch(const measure::ChannelGlitch&) override {}
};

py::dict run(std::unique_ptr<sources::SampleSource> source, const Request& request) {
    const sources::StreamInfo info = source->info();
    const std::vector<measure::ChannelPlan> plans = channel_plans(request, info.channels, info.name);
    measure::Analyser analyser(info.sample_rate, info.channels, plans, request.selection);
    Columns columns(info.sample_rate, request.keepFailing);
    const measure::FrameSelection& selection = request.selection;
    std::optional<measure::GlitchWatch> search;
    measure::GlitchSummary found;  // the first glitches listed, every one counted
    if (request.glitches) {
        search.emplace(info.sample_rate, info.channels, plans, measure::first_frame_start(selection, info.sample_rate),
                       measure::frames_end(selection, info.sample_rate));
    }
    {
        const py::gil_scoped_release release;
        DropGlitches unlisted;  // the summary keeps what is returned
        std::vector<std::int16_t> block(kBlockFrames * info.channels);
        while (!analyser.done()) {
            const std::size_t frames = source->read(block);
            if (frames == 0) {
                break;
            }
            const std::span<const std::int16_t> samples(block.data(), frames * info.channels);
            analyser.feed(samples, columns, source->invalid_in_block());
            if (search) {
                search->feed(samples, unlisted);
            }
        }
        if (search) {
            search->finish(unlisted);
            found = search->summary();
        }
    }
    const std::uint64_t analysed = analyser.tallies().front().frames;
    if (selection.count && analysed < *selection.count) {
        throw py::value_error(info.name + ": " + std::to_string(analysed) + " frame" + (analysed == 1 ? "" : "s") +
                              " fit from offset " + std::to_string(selection.offset) + " with hop " +
                              std::to_string(selection.hop) + ", " + std::to_string(*selection.count) +
                              " were asked for");
    }

    py::dict result;
    result["info"] = stream_info(info);
    result["columns"] = columns.to_python();
    result["kept"] = columns.kept_to_python();
    py::list tallies;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const measure::Tally& tally = analyser.tallies()[i];
        const measure::Verdict verdict = measure::judge_tally(tally, request.requirement);
        py::dict entry;
        entry["channel"] = plans[i].channel;
        entry["frames"] = tally.frames;
        entry["passed_frames"] = tally.passed_frames;
        py::dict counts;
        for (const measure::ReasonInfo& reason : measure::kReasons) {
            counts[py::str(std::string(reason.name))] = tally.reason_counts[static_cast<std::size_t>(reason.reason)];
        }
        entry["reason_counts"] = counts;
        entry["passed"] = verdict.pass;
        entry["reasons"] = reason_names(verdict.reasons);
        tallies.append(entry);
    }
    result["tallies"] = tallies;
    measure::Verdict verdict = measure::judge_channels(analyser.tallies(), request.requirement);
    py::list notes;
    for (const std::string& note : source->notes()) {
        notes.append(note);
    }
    if (search) {
        py::list glitches;
        for (const measure::ChannelGlitch& glitch : found.listed) {
            glitches.append(glitch_record(glitch));
        }
        result["glitches"] = glitches;
        py::dict counts;
        for (std::size_t kind = 0; kind < found.counts.size(); ++kind) {
            counts[py::str(std::string(measure::kGlitchKindNames[kind]))] = found.counts[kind];
        }
        result["glitch_counts"] = counts;
        measure::judge_glitches(found, verdict);  // as a file is judged in the tool
        for (const std::string& note : search->notes()) {
            notes.append(note);
        }
    } else {
        result["glitches"] = py::none();
        result["glitch_counts"] = py::none();
    }
    result["passed"] = verdict.pass;
    result["reasons"] = reason_names(verdict.reasons);
    if (analysed == 0) {
        notes.append(measure::no_frame_note(analyser.samples_seen(), selection, info.sample_rate));
    }
    result["notes"] = notes;
    result["clipped_by_conversion"] = source->clipped_by_conversion();
    result["invalid_by_conversion"] = source->invalid_samples();
    result["samples_seen"] = analyser.samples_seen();
    return result;
}

Request make_request(const std::optional<std::vector<unsigned>>& channels, const std::vector<py::dict>& limits,
                     std::uint64_t offset, double skip, std::uint64_t hop, std::optional<std::uint64_t> frames,
                     double requirePercent, std::size_t keepFailing, bool glitches) {
    Request request;
    request.channels = channels;
    if (limits.empty()) {
        throw py::value_error("no limits given");
    }
    for (const py::dict& given : limits) {
        request.limits.push_back(limits_from(given));
    }
    request.selection.offset = offset;
    request.selection.skip_seconds = skip;
    request.selection.hop = hop;
    request.selection.count = frames;
    if (!(requirePercent > 0.0 && requirePercent <= 100.0)) {
        throw py::value_error("the share of frames that must pass is a percentage above 0 and at most 100");
    }
    request.requirement.percent = requirePercent;
    request.keepFailing = keepFailing;
    request.glitches = glitches;
    return request;
}

py::dict analyse_array(const py::array& samples, std::uint32_t sampleRate, const std::string& name,
                       const std::optional<std::vector<unsigned>>& channels, const std::vector<py::dict>& limits,
                       std::uint64_t offset, double skip, std::uint64_t hop, std::optional<std::uint64_t> frames,
                       double requirePercent, std::size_t keepFailing, bool glitches) {
    require_dtype<std::int16_t>(samples, "samples", "int16");
    if (samples.ndim() != 1 && samples.ndim() != 2) {
        throw py::value_error("samples must be 1-D (one channel) or 2-D (samples by channels), not " +
                              std::to_string(samples.ndim()) + "-D");
    }
    require_contiguous(samples, "samples");
    const unsigned streamChannels = samples.ndim() == 2 ? static_cast<unsigned>(samples.shape(1)) : 1u;
    const Request request =
        make_request(channels, limits, offset, skip, hop, frames, requirePercent, keepFailing, glitches);
    const std::span<const std::int16_t> interleaved(static_cast<const std::int16_t*>(samples.data()),
                                                    static_cast<std::size_t>(samples.size()));
    return run(sources::memory_source(interleaved, sampleRate, streamChannels, name), request);
}

py::dict analyse_path(const std::string& path, const std::string& name, std::optional<std::uint32_t> rawRate,
                      unsigned rawChannels, bool convert, bool allowTruncated,
                      const std::optional<std::vector<unsigned>>& channels, const std::vector<py::dict>& limits,
                      std::uint64_t offset, double skip, std::uint64_t hop, std::optional<std::uint64_t> frames,
                      double requirePercent, std::size_t keepFailing, bool glitches) {
    const Request request =
        make_request(channels, limits, offset, skip, hop, frames, requirePercent, keepFailing, glitches);
    sources::OpenOptions options;
    options.convert = convert;
    options.allow_truncated = allowTruncated;
    if (rawRate) {
        options.raw = sources::RawFormat{*rawRate, rawChannels};
    }
    std::unique_ptr<sources::SampleSource> source;
    {
        const py::gil_scoped_release release;  // opening may block on a pipe until its header arrives
        source = sources::open_source(path, name, options);
    }
    return run(std::move(source), request);
}

}  // namespace

void bind_analysis(py::module_& m) {
    using namespace pybind11::literals;
    m.def("analyse_array", &analyse_array, "samples"_a, "rate"_a, "name"_a, "channels"_a, "limits"_a, "offset"_a,
          "skip"_a, "hop"_a, "frames"_a, "require_percent"_a, "keep_failing"_a, "glitches"_a,
          "The analyser over an int16 array (1-D, or 2-D samples by channels, C-contiguous); toneprobe.analyze "
          "is the documented entry.");
    m.def("analyse_path", &analyse_path, "path"_a, "name"_a, "raw_rate"_a, "raw_channels"_a, "convert"_a,
          "allow_truncated"_a, "channels"_a, "limits"_a, "offset"_a, "skip"_a, "hop"_a, "frames"_a,
          "require_percent"_a, "keep_failing"_a, "glitches"_a,
          "The analyser over a file, a pipe or a device; toneprobe.analyze is the documented entry.");
    py::list reasons;
    for (const measure::ReasonInfo& reason : measure::kReasons) {
        reasons.append(py::make_tuple(std::string(reason.name), std::string(reason.meaning)));
    }
    m.attr("REASONS") = reasons;
    m.attr("DEFAULT_MIN_LEVEL_DBFS") = measure::kDefaultMinLevelDbfs;
    m.attr("GLITCHES_LISTED") = measure::kGlitchesListed;
}

}  // namespace toneprobe::python
