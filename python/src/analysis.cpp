// The check session runs with the GIL released: the source is read and every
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
#include <type_traits>
#include <variant>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "array_checks.hpp"
#include "check_session.hpp"
#include "frame_fields.hpp"
#include "sample_source.hpp"
#include "settings.hpp"

namespace toneprobe::python {
namespace {

namespace py = pybind11;
using measure::kFrameLength;

// Unrelated to the 4096-sample analysis frame: it only sets how much run() reads at once. For
// stereo the block holds 32768 samples, or 64 KiB.
constexpr std::size_t kBlockFrames = 16384;  // sample frames read at a time

// Each reason sets the bit numbered by its enum value, so values 0 and 2 together give 1 + 4 = 5.
// Enum values must stay below 32 to fit the mask.
std::uint32_t reason_mask(measure::ReasonSet reasons) {
    std::uint32_t mask = 0;
    reasons.for_each([&mask](measure::Reason reason) { mask |= 1u << static_cast<unsigned>(reason); });
    return mask;
}

// A failing frame kept whole: its samples and the library's spectrum of it.
struct KeptFrame {
    unsigned channel = 0;
    std::uint64_t index = 0;
    std::uint64_t start = 0;
    // An own copy, so the kept frame does not depend on the span that on_frame was given.
    std::array<std::int16_t, kFrameLength> samples{};
    measure::LibrarySpectrum spectrum;
};

// A frame field's values, one per frame: a library verdict as 1 pass, 0
// fail, -1 not evaluated.
using Column = std::variant<std::vector<std::uint64_t>, std::vector<std::uint32_t>, std::vector<double>,
                            std::vector<std::int8_t>>;

// Chooses a column's element type from the type a field reads as. The resulting vector must be one
// of Column's alternatives, so a field of a new type needs an alternative there too, or the
// constructor of Columns does not compile.
template <typename T>
struct ColumnOf {
    using type = std::vector<T>;
};
// A verdict has three states, which a bool column could not hold, so it is stored as a small
// signed number.
template <>
struct ColumnOf<std::optional<bool>> {
    using type = std::vector<std::int8_t>;
};

std::int8_t verdict_code(const std::optional<bool>& verdict) { return verdict ? (*verdict ? 1 : 0) : -1; }

// Every frame's results: a column per frame field, then the verdict's.
class Columns final : public measure::CheckSink {
public:
    // Reads every field from an empty report just to learn its type; the value is thrown away. The
    // columns thus have their types before the first frame, and a run without frames still yields
    // empty arrays of the right dtype. A field must read as the same type for every report, or
    // std::get in on_frame throws.
    Columns(std::uint32_t sampleRate, std::size_t keepFailing) : sampleRate_(sampleRate), keepFailing_(keepFailing) {
        for (const measure::FrameField& field : measure::kFrameFields) {
            fields_.push_back(std::visit(
                [](const auto& value) -> Column { return typename ColumnOf<std::decay_t<decltype(value)>>::type{}; },
                field.read(measure::FrameReport{})));
        }
    }

    // Appends exactly one entry to every column for each frame, so all columns stay equally long
    // and one index means the same frame in each of them. Frames of all analysed channels share
    // these columns, in the order in which they are reported.
    void on_frame(const measure::FrameReport& report, std::span<const std::int16_t, kFrameLength> samples) override {
        for (std::size_t i = 0; i < measure::kFrameFields.size(); ++i) {
            std::visit(
                [&](auto& column) {
                    const measure::FieldValue value = measure::kFrameFields[i].read(report);
                    using Value = typename std::decay_t<decltype(column)>::value_type;
                    // An int8 column is taken to mean a verdict. A plain int8 field would
                    // therefore need an element type of its own to be told apart.
                    if constexpr (std::is_same_v<Value, std::int8_t>) {
                        column.push_back(verdict_code(std::get<std::optional<bool>>(value)));
                    } else {
                        column.push_back(std::get<Value>(value));
                    }
                },
                fields_[i]);
        }
        passed_.push_back(report.judgement.pass());
        reasonMask_.push_back(reason_mask(report.judgement.reasons));
        // The limit counts failing frames over all channels together, and the earliest reported
        // ones are kept; 0 keeps none. The spectrum is computed only for kept frames, so the limit
        // bounds both the memory and the extra transforms.
        if (!report.judgement.pass() && kept_.size() < keepFailing_) {
            // The element is created in the vector first and filled there, which avoids building
            // the large record elsewhere and copying it in.
            KeptFrame& kept = kept_.emplace_back();
            kept.channel = report.channel;
            kept.index = report.index;
            kept.start = report.start;
            std::copy(samples.begin(), samples.end(), kept.samples.begin());
            kept.spectrum = measure::library_spectrum(samples, sampleRate_);
        }
    }

    // Creates Python objects, so the caller must hold the GIL; run() calls it after the released
    // section has ended.
    py::dict to_python() const {
        py::dict columns;
        for (std::size_t i = 0; i < measure::kFrameFields.size(); ++i) {
            columns[py::str(std::string(measure::kFrameFields[i].name))] =
                std::visit([](const auto& column) -> py::object { return array_of(column); }, fields_[i]);
        }
        py::array_t<bool> passed(static_cast<py::ssize_t>(passed_.size()));
        // vector<bool> packs its values into bits, so the copy unpacks them into numpy's one byte
        // per bool.
        std::copy(passed_.begin(), passed_.end(), passed.mutable_data());
        // The two verdict columns share the dictionary with the frame fields, so no field may be
        // named "passed" or "reason_mask", or its column would be replaced here.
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
            // array_of takes a vector, so the fixed-size array goes through a temporary one.
            entry["samples"] = array_of(std::vector<std::int16_t>(frame.samples.begin(), frame.samples.end()));
            entry["power"] = array_of(std::vector<std::uint32_t>(frame.spectrum.power.begin(), frame.spectrum.power.end()));
            entry["bin"] = frame.spectrum.bin;
            kept.append(entry);
        }
        return kept;
    }

private:
    // Copies into memory that numpy owns, so the returned arrays stay valid after the Columns
    // object is gone. An empty vector gives an array of length 0.
    template <typename T>
    static py::array_t<T> array_of(const std::vector<T>& values) {
        py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
        std::copy(values.begin(), values.end(), array.mutable_data());
        return array;
    }

    std::uint32_t sampleRate_;
    // Upper limit on the size of kept_, for all channels together.
    std::size_t keepFailing_;
    std::vector<Column> fields_;  // one per measure::kFrameFields row
    std::vector<bool> passed_;
    std::vector<std::uint32_t> reasonMask_;
    std::vector<KeptFrame> kept_;
};

// The caller's choices in C++ form. It holds no Python objects, so it may be used while the GIL is
// released.
struct Request {
    std::optional<std::vector<unsigned>> channels;  // none: every channel
    std::vector<measure::Limits> limits;            // one for all, or one per analysed channel
    measure::FrameSelection selection;
    measure::Requirement requirement;
    std::size_t keepFailing = 0;
    bool glitches = false;  // also search each analysed channel's tone for glitches
};

// Pairs each chosen channel with its limits. Sets of limits go by position in the choice and not
// by channel number: with channels 2 and 0, the first set is for channel 2. A single set serves
// every channel; two channels with three sets raise ValueError.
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
    // None tells Python that no length was declared, which differs from a declared length of 0.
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
    // Depth and phase are optional; None marks a missing value, so that it cannot be mistaken for
    // a measured 0.0.
    record["depth_db"] = glitch.depth_db ? py::cast(*glitch.depth_db) : py::none();
    record["phase_deg"] = glitch.phase_deg ? py::cast(*glitch.phase_deg) : py::none();
    return record;
}

// Takes ownership of the source and drives it to the end: plan the channels, feed blocks to the
// session with the GIL released, then turn the collected results into one dictionary. It must be
// entered with the GIL held. Wrong limits are reported before anything is read.
py::dict run(std::unique_ptr<sources::SampleSource> source, const Request& request) {
    const sources::StreamInfo info = source->info();
    const std::vector<measure::ChannelPlan> plans = channel_plans(request, info.channels, info.name);
    const measure::FrameSelection& selection = request.selection;
    measure::CheckSession session(info.sample_rate, info.channels, plans, selection, request.requirement,
                                  request.glitches);
    Columns columns(info.sample_rate, request.keepFailing);
    measure::SessionResult outcome;
    {
        // Nothing in this scope may touch a Python object; Columns gathers plain vectors for that
        // reason. The end of the scope takes the GIL back, also when an exception leaves it, so
        // the error can be turned into a Python one.
        const py::gil_scoped_release release;
        std::vector<std::int16_t> block(kBlockFrames * info.channels);
        // The session can be done before the stream ends, in which case the rest is not read.
        while (!session.done()) {
            const std::size_t frames = source->read(block);
            if (frames == 0) {
                break;
            }
            // A read may fill only part of the block, and what lies behind it is left from earlier
            // reads. Only frames * channels samples are passed on: 100 stereo frames give 200. The
            // source is asked about invalid samples before the next read replaces the block.
            session.feed(std::span<const std::int16_t>(block.data(), frames * info.channels), columns,
                         source->invalid_in_block());
        }
        // finish() is given the columns as well, so they may be converted only after it has
        // returned.
        outcome = session.finish(columns);  // the glitches listed in its summary are those returned
    }
    // The first channel's frame count stands for the whole run in the test below.
    const std::uint64_t analysed = outcome.channels.front().tally.frames;
    // An explicitly requested number of frames is a demand and not a maximum: if 10 were asked for
    // and 7 fit, the call raises ValueError instead of returning a shorter result. Without a
    // count, any number is accepted here.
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
    for (const measure::ChannelResult& channel : outcome.channels) {
        const measure::Tally& tally = channel.tally;
        py::dict entry;
        entry["channel"] = channel.channel;
        entry["frames"] = tally.frames;
        entry["passed_frames"] = tally.passed_frames;
        py::dict counts;
        for (const measure::ReasonInfo& reason : measure::kReasons) {
            // Every known reason gets a key, even with a count of 0, so Python code can look one
            // up without testing for it. The counts are indexed by the reason's enum value.
            counts[py::str(std::string(reason.name))] = tally.reason_counts[static_cast<std::size_t>(reason.reason)];
        }
        entry["reason_counts"] = counts;
        entry["passed"] = channel.verdict.pass;
        entry["reasons"] = reason_names(channel.verdict.reasons);
        tallies.append(entry);
    }
    result["tallies"] = tallies;
    // Without glitch results both entries are None; with results but nothing found, the list is
    // empty and the counts are 0. Callers can so tell "not searched" from "none found".
    if (outcome.glitches) {
        py::list glitches;
        for (const measure::ChannelGlitch& glitch : outcome.glitches->listed) {
            glitches.append(glitch_record(glitch));
        }
        result["glitches"] = glitches;
        py::dict counts;
        for (std::size_t kind = 0; kind < outcome.glitches->counts.size(); ++kind) {
            // Names and counts are matched by index, so kGlitchKindNames must keep the order in
            // which the counts are stored.
            counts[py::str(std::string(measure::kGlitchKindNames[kind]))] = outcome.glitches->counts[kind];
        }
        result["glitch_counts"] = counts;
    } else {
        result["glitches"] = py::none();
        result["glitch_counts"] = py::none();
    }
    result["passed"] = outcome.verdict.pass;
    result["reasons"] = reason_names(outcome.verdict.reasons);
    py::list notes;
    // The source's notes come first, then the session's. Notes and conversion counts are fetched
    // after the read loop, so they cover every block that was read.
    for (const std::string& note : source->notes()) {
        notes.append(note);
    }
    for (const std::string& note : outcome.notes) {
        notes.append(note);
    }
    result["notes"] = notes;
    result["clipped_by_conversion"] = source->clipped_by_conversion();
    result["invalid_by_conversion"] = source->invalid_samples();
    result["samples_seen"] = outcome.samples_seen;
    return result;
}

// Checks and converts the arguments shared by both entries. It reads Python dictionaries, so it
// needs the GIL.
Request make_request(const std::optional<std::vector<unsigned>>& channels, const std::vector<py::dict>& limits,
                     std::uint64_t offset, double skip, std::uint64_t hop, std::optional<std::uint64_t> frames,
                     double requirePercent, std::size_t keepFailing, bool glitches) {
    Request request;
    request.channels = channels;
    // Refused here because channel_plans compares only the numbers: an empty choice of channels
    // with no limits would match and pass.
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
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // 0 is refused and 100 is allowed.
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
    // The type must be settled before the data pointer is cast to int16_t below.
    require_dtype<std::int16_t>(samples, "samples", "int16");
    if (samples.ndim() != 1 && samples.ndim() != 2) {
        throw py::value_error("samples must be 1-D (one channel) or 2-D (samples by channels), not " +
                              std::to_string(samples.ndim()) + "-D");
    }
    // The span below walks the memory as one unbroken run. In a C-contiguous array of samples by
    // channels, that order is the interleaved one: shape (4096, 2) becomes 8192 values, left and
    // right in turn for stereo.
    require_contiguous(samples, "samples");
    const unsigned streamChannels = samples.ndim() == 2 ? static_cast<unsigned>(samples.shape(1)) : 1u;
    const Request request =
        make_request(channels, limits, offset, skip, hop, frames, requirePercent, keepFailing, glitches);
    // The span refers to the array's own memory, so the array has to stay alive until run()
    // returns; the caller's reference to it ensures that.
    const std::span<const std::int16_t> interleaved(static_cast<const std::int16_t*>(samples.data()),
                                                    static_cast<std::size_t>(samples.size()));
    return run(sources::memory_source(interleaved, sampleRate, streamChannels, name), request);
}

py::dict analyse_path(const std::string& path, const std::string& name, std::optional<std::uint32_t> rawRate,
                      unsigned rawChannels, bool convert, bool allowTruncated,
                      const std::optional<std::vector<unsigned>>& channels, const std::vector<py::dict>& limits,
                      std::uint64_t offset, double skip, std::uint64_t hop, std::optional<std::uint64_t> frames,
                      double requirePercent, std::size_t keepFailing, bool glitches) {
    // Made before the source is opened, so a wrong argument is reported at once and not after
    // waiting on a pipe.
    const Request request =
        make_request(channels, limits, offset, skip, hop, frames, requirePercent, keepFailing, glitches);
    sources::OpenOptions options;
    options.convert = convert;
    options.allow_truncated = allowTruncated;
    // Giving a raw rate is what selects headerless input; without one, rawChannels has no effect.
    if (rawRate) {
        options.raw = sources::RawFormat{*rawRate, rawChannels};
    }
    // Declared outside the inner scope so that it outlives it: the GIL is taken back there, and
    // run() then releases it again for reading.
    std::unique_ptr<sources::SampleSource> source;
    {
        const py::gil_scoped_release release;  // opening may block on a pipe until its header arrives
        source = sources::open_source(path, name, options);
    }
    return run(std::move(source), request);
}

}  // namespace

// Fills the extension module with the two entries and the constants that Python code shares with
// the C++ side. No argument has a default, so a caller passes every one, using None for the
// optional channels, frames and raw_rate.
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
    // Pairs of name and meaning. The names are the same strings that serve as keys in each tally's
    // reason_counts.
    py::list reasons;
    for (const measure::ReasonInfo& reason : measure::kReasons) {
        reasons.append(py::make_tuple(std::string(reason.name), std::string(reason.meaning)));
    }
    m.attr("REASONS") = reasons;
    m.attr("DEFAULT_MIN_LEVEL_DBFS") = measure::kDefaultMinLevelDbfs;
    m.attr("GLITCHES_LISTED") = measure::kGlitchesListed;
    py::list fields;
    for (const measure::FrameField& field : measure::kFrameFields) {
        fields.append(std::string(field.name));
    }
    // Lists the field columns in table order, as a tuple so that it cannot be altered in place.
    // The columns dictionary additionally holds "passed" and "reason_mask", which are not named
    // here.
    m.attr("FRAME_FIELDS") = py::tuple(fields);
}

}  // namespace toneprobe::python
