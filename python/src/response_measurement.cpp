// Each function checks its arguments completely, then runs the layer with
// the GIL released; the layer's refusals (std::invalid_argument) become
// ValueError with its message.
#include "response_measurement.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "array_checks.hpp"
#include "point_fields.hpp"
#include "response.hpp"
#include "response_mask.hpp"
#include "sample_source.hpp"
#include "stepped_response.hpp"
#include "sweep.hpp"

namespace toneprobe::python {
namespace {

// Frames taken per read, so the two buffers in analysed keep one size however long the recording
// is. With two channels the interleaved buffer holds 32768 samples.
constexpr std::size_t kBlockFrames = 16384;

// Copies the samples into memory the new array owns, so the vector may go out of scope afterwards.
// It creates a Python object and therefore needs the GIL: sweep and steps call it only after their
// release scope has closed.
py::array_t<std::int16_t> int16_array(const std::vector<std::int16_t>& samples) {
    py::array_t<std::int16_t> out(static_cast<py::ssize_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), out.mutable_data());
    return out;
}

// Only the rate is checked here; the other values pass on unchanged for the layer to judge. The
// rate arrives as a signed 64-bit number so that a negative or huge one still reaches this
// message.
measure::SweepParameters sweep_parameters(double f1, double f2, double seconds, std::int64_t rate, double levelDbfs,
                                          double lead, double tail) {
    // This test has to come before the cast to 32 bits, which would otherwise wrap silently:
    // 4294967297 would become a rate of 1.
    if (rate < 1 || rate > INT32_MAX) {
        throw py::value_error("rate must be a sample rate above 0 Hz, not " + std::to_string(rate));
    }
    return {.f1_hz = f1,
            .f2_hz = f2,
            .seconds = seconds,
            .level_dbfs = levelDbfs,
            .sample_rate = static_cast<std::uint32_t>(rate),
            .lead_seconds = lead,
            .tail_seconds = tail};
}

py::array_t<std::int16_t> sweep(double f1, double f2, double seconds, std::int64_t rate, double levelDbfs,
                                double lead, double tail) {
    const measure::SweepParameters parameters = sweep_parameters(f1, f2, seconds, rate, levelDbfs, lead, tail);
    std::vector<std::int16_t> samples;
    try {
        // Only C++ data is touched while the GIL is released. If make_sweep throws, unwinding
        // destroys this guard first, so the GIL is held again when the catch block runs.
        const py::gil_scoped_release release;
        samples = measure::make_sweep(parameters);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    return int16_array(samples);
}

// The step counterpart of sweep_parameters, which it calls for the rate check alone, so both kinds
// of signal refuse a bad rate with the same words.
measure::StepParameters step_parameters(double f1, double f2, unsigned perOctave, double stepSeconds,
                                        double settle, std::int64_t rate, double levelDbfs, double lead,
                                        double tail) {
    // The 1 stands in for a sweep length that steps do not have. It has no effect, because only
    // sample_rate is read from the result.
    const measure::SweepParameters common = sweep_parameters(f1, f2, 1, rate, levelDbfs, lead, tail);
    return {.f1_hz = f1,
            .f2_hz = f2,
            .per_octave = perOctave,
            .step_seconds = stepSeconds,
            .settle_seconds = settle,
            .level_dbfs = levelDbfs,
            .sample_rate = common.sample_rate,
            .lead_seconds = lead,
            .tail_seconds = tail};
}

py::array_t<std::int16_t> steps(double f1, double f2, unsigned perOctave, double stepSeconds, double settle,
                                std::int64_t rate, double levelDbfs, double lead, double tail) {
    const measure::StepParameters parameters =
        step_parameters(f1, f2, perOctave, stepSeconds, settle, rate, levelDbfs, lead, tail);
    std::vector<std::int16_t> samples;
    try {
        const py::gil_scoped_release release;
        samples = measure::make_steps(parameters);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    return int16_array(samples);
}

// Accepts any Python iterable of points and keeps their order; an empty one gives an empty curve.
// Only the shape of each point is checked here, with the key in the message; the curve's values
// are left to validate_mask, which mask_from calls once the mask is complete.
measure::LimitCurve curve_from(const py::handle& value, const char* key) {
    measure::LimitCurve curve;
    for (const py::handle point : value) {
        const auto pair = point.cast<std::vector<double>>();
        if (pair.size() != 2) {
            throw py::value_error(std::string("mask: ") + key + ": each point is (Hz, dB)");
        }
        curve.push_back({pair[0], pair[1]});
    }
    return curve;
}

// The mask as a dict with the keys of a plan's [response] table.
measure::ResponseMask mask_from(const std::optional<py::dict>& given) {
    // Settings that are not in the dict keep the defaults of ResponseMask. With no dict at all the
    // default mask is returned at once, without going through validate_mask.
    measure::ResponseMask mask;
    if (!given) {
        return mask;
    }
    for (const auto& [key, value] : *given) {
        const std::string name = key.cast<std::string>();
        if (name == "upper") {
            mask.upper = curve_from(value, "upper");
        } else if (name == "lower") {
            mask.lower = curve_from(value, "lower");
        } else if (name == "max_thd_db") {
            mask.max_thd_db = curve_from(value, "max_thd_db");
        } else if (name == "max_hohd_db") {
            mask.max_hohd_db = curve_from(value, "max_hohd_db");
        } else if (name == "reference_hz") {
            mask.reference_hz = value.cast<double>();
        } else if (name == "fit_hz") {
            const auto band = value.cast<std::vector<double>>();
            if (band.size() != 2) {
                throw py::value_error("mask: fit_hz is (low, high) in Hz");
            }
            mask.fit_hz = std::pair{band[0], band[1]};
        } else if (name == "polarity") {
            const std::string polarity = value.cast<std::string>();
            if (polarity != "normal" && polarity != "inverted") {
                throw py::value_error("mask: polarity is \"normal\" or \"inverted\"");
            }
            // Any other word has been refused above, so false here can only mean that "normal" was
            // asked for. Without the key this line does not run and the default stays.
            mask.expect_inverted = polarity == "inverted";
        } else {
            // A misspelt key is an error rather than ignored; otherwise a recording could pass
            // because its limit was never applied.
            throw py::value_error("mask: " + name + ": unknown setting");
        }
    }
    // Validation waits until the loop is done because a dict may give its keys in any order, and a
    // check of the whole mask must not see it half filled.
    try {
        measure::validate_mask(mask);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    return mask;
}

// Gives the reasons as a list of names, in the order for_each visits them; an empty set gives an
// empty list. Appending to a Python list needs the GIL.
py::list reason_list(measure::ReasonSet reasons) {
    py::list names;
    reasons.for_each([&](measure::Reason reason) { names.append(std::string(measure::reason_name(reason))); });
    return names;
}

// Turns one field of the points into an array of its own. Element i belongs to points[i] in every
// column, so the arrays in the result's "points" line up by index and have equal lengths.
py::array_t<double> column(const std::vector<measure::ResponsePoint>& points, const measure::PointField& field) {
    py::array_t<double> out(static_cast<py::ssize_t>(points.size()));
    double* data = out.mutable_data();
    for (std::size_t i = 0; i < points.size(); ++i) {
        data[i] = field.read(points[i]);
    }
    return out;
}

// Channel `channel` of `source`, fed block by block to the analyser that
// `make(rate)` makes at the recording's rate; what its finish() gives.
template <class Make>
auto analysed(sources::SampleSource& source, unsigned channel, Make make) {
    const sources::StreamInfo& stream = source.info();
    // Channels count from 0, so a stereo recording accepts 0 and 1. The refusal is a
    // std::invalid_argument because this runs without the GIL; the binding functions turn it into
    // ValueError, and those that read a file put its name in front.
    if (channel >= stream.channels) {
        throw std::invalid_argument("channel " + std::to_string(channel) + ": the recording has " +
                                    std::to_string(stream.channels) + " channel(s)");
    }
    // The analyser can only be made now, since its parameters need the recording's rate and that
    // is known only from the opened source.
    auto analyser = make(stream.sample_rate);
    std::vector<std::int16_t> block(kBlockFrames * stream.channels);
    std::vector<std::int16_t> samples(kBlockFrames);
    // A read returns the number of whole frames it delivered, and 0 ends the loop. The first read
    // is in the loop's initialiser, so an empty recording feeds nothing and goes straight to
    // finish().
    for (std::size_t frames = source.read(block); frames > 0; frames = source.read(block)) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Frames lie interleaved, one sample per channel. For channel 1 of a stereo recording,
            // frame 3 is block[3 * 2 + 1], that is block[7].
            samples[i] = block[i * stream.channels + channel];
        }
        // The span covers just the frames of this read. After a short one, the rest of the buffer
        // still holds samples from the block before, which must not be fed again.
        analyser.feed(std::span<const std::int16_t>(samples.data(), frames));
    }
    return analyser.finish();
}

// A step's frame as the library and the layer judged it, with the keys of
// the tool's JSON.
py::dict step_dict(const measure::SteppedFrame& step) {
    const measure::LibraryResult& library = step.measurement.library;
    const measure::Figures& figures = step.measurement.figures;
    const std::optional<bool>& freqCheck = step.judgement.library.freq_check;
    py::dict out;
    out["frequency_hz"] = step.frequency_hz;
    out["start_sample"] = step.start;
    out["bin"] = library.bin;
    out["fundamental_hz"] = library.freqs.fundamental;
    out["fundamental_power"] = library.powers.fundamental;
    out["second_power"] = library.powers.second;
    out["third_power"] = library.powers.third;
    // Three outcomes reach Python: True, False, and None when the optional is empty. Both arms are
    // wrapped in py::object because the conditional operator needs one common type.
    out["freq_check"] = freqCheck ? py::object(py::bool_(*freqCheck)) : py::object(py::none());
    out["level_dbfs"] = figures.level_dbfs;
    out["thd_db"] = figures.thd_db;
    out["snr_db"] = figures.snr_db;
    out["reasons"] = reason_list(step.judgement.reasons);
    return out;
}

// Builds the one result shape that sweeps and stepped sines share. A sweep passes no steps and
// gets an empty "steps" list, so Python finds the same keys in both cases. Everything here creates
// Python objects, so the GIL must be held.
py::dict result_dict(const measure::SweepResponse& response, const measure::MaskVerdict& verdict,
                     std::uint32_t sampleRate, const std::vector<measure::SteppedFrame>& steps) {
    py::dict points;  // in the layer's order
    // A dict keeps insertion order, and POINT_FIELDS is filled from the same kPointFields, so the
    // keys here and the names there agree in content and order.
    for (const measure::PointField& field : measure::kPointFields) {
        points[py::str(std::string(field.name))] = column(response.points, field);
    }
    py::list failures;
    // Each failure becomes a tuple of reason name, frequency in Hz and the amount in dB. One
    // reason may therefore appear in several tuples, at different frequencies.
    for (const measure::MaskFailure& failure : verdict.failures) {
        failures.append(
            py::make_tuple(std::string(measure::reason_name(failure.reason)), failure.frequency_hz, failure.by_db));
    }
    py::list frames;
    for (const measure::SteppedFrame& step : steps) {
        frames.append(step_dict(step));
    }
    py::dict result;
    result["points"] = points;
    result["steps"] = frames;
    result["guards"] = reason_list(response.guards);
    result["reasons"] = reason_list(verdict.reasons);
    result["failures"] = failures;
    result["offset_db"] = verdict.offset_db;
    result["delay_ms"] = response.delay_ms;
    result["drift_ppm"] = response.drift_ppm;
    result["inverted"] = response.inverted;
    result["clarity"] = response.clarity;
    result["sample_rate"] = sampleRate;
    return result;
}

// Takes the sweep by value because the rate in it is overwritten with the recording's own. It also
// takes over the source, which lives until the analysis and the result are finished.
py::dict run(std::unique_ptr<sources::SampleSource> source, unsigned channel, measure::SweepParameters sweep,
             const measure::ResponseSettings& settings, const measure::ResponseMask& mask) {
    measure::SweepResponse response;
    measure::MaskVerdict verdict;
    {
        // Reading, analysing and judging all run without the GIL, so other Python threads can go
        // on meanwhile. The braces end the release before result_dict, which needs the GIL back.
        const py::gil_scoped_release release;
        response = analysed(*source, channel, [&](std::uint32_t rate) {
            // Whatever rate the caller put in is replaced before the analyser sees it. The lambda
            // captures by reference, so the new value is also the sample_rate reported in the
            // result.
            sweep.sample_rate = rate;
            return measure::SweepAnalyser(sweep, settings);
        });
        verdict = measure::judge_response(response, mask);
    }
    return result_dict(response, verdict, sweep.sample_rate, {});
}

// Works as run does, with the minimum level handed straight to the analyser in place of a settings
// struct. The mask is applied to the combined response only; each frame in stepped.steps carries
// its own judgement, which step_dict reports.
py::dict run_steps(std::unique_ptr<sources::SampleSource> source, unsigned channel, measure::StepParameters steps,
                   double minLevel, const measure::ResponseMask& mask) {
    measure::SteppedResponse stepped;
    measure::MaskVerdict verdict;
    {
        const py::gil_scoped_release release;
        stepped = analysed(*source, channel, [&](std::uint32_t rate) {
            steps.sample_rate = rate;
            return measure::SteppedAnalyser(steps, minLevel);
        });
        verdict = measure::judge_response(stepped.response, mask);
    }
    return result_dict(stepped.response, verdict, steps.sample_rate, stepped.steps);
}

measure::ResponseSettings settings_of(unsigned resolution, unsigned smoothing, double minLevel) {
    return {.resolution_per_octave = resolution, .smoothing_per_octave = smoothing, .min_level_dbfs = minLevel};
}

// An int16 array, 1-D or 2-D (samples by channels), as a source at `rate`.
std::unique_ptr<sources::SampleSource> array_source(const py::array& samples, std::uint32_t rate) {
    // The dtype comes first because data() is an untyped pointer here: the cast below would read
    // float or int32 memory as int16 without any error.
    require_dtype<std::int16_t>(samples, "samples", "int16");
    if (samples.ndim() != 1 && samples.ndim() != 2) {
        throw py::value_error("samples must be 1-D (one channel) or 2-D (samples by channels), not " +
                              std::to_string(samples.ndim()) + "-D");
    }
    // The span below walks memory in one straight run, which does not fit a stepped view such as
    // a[::2], whose neighbouring elements are not adjacent in memory.
    require_contiguous(samples, "samples");
    // An array of shape (48000, 2) gives 2 channels and a span of 96000 values, since size()
    // counts elements and not frames. A 1-D array is a single channel.
    const unsigned channels = samples.ndim() == 2 ? static_cast<unsigned>(samples.shape(1)) : 1u;
    const std::span<const std::int16_t> interleaved(static_cast<const std::int16_t*>(samples.data()),
                                                    static_cast<std::size_t>(samples.size()));
    return sources::memory_source(interleaved, rate, channels, "samples");
}

// The file is opened by path, while name is passed along separately. Only C++ strings and the
// options are used inside, so the GIL can be released for the whole opening.
std::unique_ptr<sources::SampleSource> path_source(const std::string& path, const std::string& name, bool convert) {
    sources::OpenOptions options;
    options.convert = convert;
    const py::gil_scoped_release release;
    return sources::open_source(path, name, options);
}

py::dict response_array(const py::array& samples, std::int64_t rate, unsigned channel, double f1, double f2,
                        double seconds, double levelDbfs, double lead, double tail, unsigned resolution,
                        unsigned smoothing, double minLevel, const std::optional<py::dict>& mask) {
    // This has to come first: it checks the rate, and array_source takes the narrowed value from
    // it.
    const measure::SweepParameters sweep = sweep_parameters(f1, f2, seconds, rate, levelDbfs, lead, tail);
    std::unique_ptr<sources::SampleSource> source = array_source(samples, sweep.sample_rate);
    const measure::ResponseMask judged = mask_from(mask);
    try {
        // The source refers to a caller's array that stays alive throughout this call, and the
        // analysis is complete when run returns.
        return run(std::move(source), channel, sweep, settings_of(resolution, smoothing, minLevel), judged);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
}

py::dict response_path(const std::string& path, const std::string& name, bool convert, unsigned channel, double f1,
                       double f2, double seconds, double levelDbfs, double lead, double tail, unsigned resolution,
                       unsigned smoothing, double minLevel, const std::optional<py::dict>& mask) {
    // The file's rate is not known yet, so 1 is passed merely to satisfy the range check. It never
    // reaches an analyser, because run replaces it with the rate of the opened source.
    const measure::SweepParameters sweep = sweep_parameters(f1, f2, seconds, 1, levelDbfs, lead, tail);
    // The mask is read before the file is opened, so a wrong setting is reported without touching
    // the file. Being outside the try block, that message does not get the file's name in front.
    const measure::ResponseMask judged = mask_from(mask);
    std::unique_ptr<sources::SampleSource> source = path_source(path, name, convert);
    try {
        return run(std::move(source), channel, sweep, settings_of(resolution, smoothing, minLevel), judged);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(name + ": " + error.what());
    }
}

py::dict stepped_response_array(const py::array& samples, std::int64_t rate, unsigned channel, double f1, double f2,
                                unsigned perOctave, double stepSeconds, double settle, double levelDbfs, double lead,
                                double tail, double minLevel, const std::optional<py::dict>& mask) {
    // The same order as in response_array: the checked rate first, then the source that uses it,
    // then the mask.
    const measure::StepParameters steps =
        step_parameters(f1, f2, perOctave, stepSeconds, settle, rate, levelDbfs, lead, tail);
    std::unique_ptr<sources::SampleSource> source = array_source(samples, steps.sample_rate);
    const measure::ResponseMask judged = mask_from(mask);
    try {
        return run_steps(std::move(source), channel, steps, minLevel, judged);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
}

py::dict stepped_response_path(const std::string& path, const std::string& name, bool convert, unsigned channel,
                               double f1, double f2, unsigned perOctave, double stepSeconds, double settle,
                               double levelDbfs, double lead, double tail, double minLevel,
                               const std::optional<py::dict>& mask) {
    // As in response_path, the 1 is a placeholder rate; run_steps overwrites it before the
    // SteppedAnalyser is made.
    const measure::StepParameters steps =
        step_parameters(f1, f2, perOctave, stepSeconds, settle, 1, levelDbfs, lead, tail);
    const measure::ResponseMask judged = mask_from(mask);
    std::unique_ptr<sources::SampleSource> source = path_source(path, name, convert);
    try {
        return run_steps(std::move(source), channel, steps, minLevel, judged);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(name + ": " + error.what());
    }
}

}  // namespace

// The names after each function are matched to its parameters by position alone. Swapping two of
// the same type, such as "f1" and "f2", would still compile and quietly exchange the values, so a
// changed signature needs its list changed in the same order. No defaults are given: Python must
// pass every argument, with None for no mask.
void bind_response(py::module_& m) {
    using namespace pybind11::literals;
    m.def("sweep", &sweep, "f1"_a, "f2"_a, "seconds"_a, "rate"_a, "level_dbfs"_a, "lead"_a, "tail"_a,
          "The layer's synchronised sweep with its silences, an int16 array; toneprobe.sweep is the documented "
          "entry.");
    m.def("steps", &steps, "f1"_a, "f2"_a, "per_octave"_a, "step_seconds"_a, "settle"_a, "rate"_a, "level_dbfs"_a,
          "lead"_a, "tail"_a,
          "The layer's stepped sine with its silences, an int16 array; toneprobe.steps is the documented entry.");
    m.def("response_array", &response_array, "samples"_a, "rate"_a, "channel"_a, "f1"_a, "f2"_a, "seconds"_a,
          "level_dbfs"_a, "lead"_a, "tail"_a, "resolution"_a, "smoothing"_a, "min_level"_a, "mask"_a,
          "The sweep analyser over an int16 array; toneprobe.response is the documented entry.");
    // Published as a tuple so that the package can know the columns without running an analysis,
    // and cannot alter the list by accident.
    py::list names;
    for (const measure::PointField& field : measure::kPointFields) {
        names.append(std::string(field.name));
    }
    m.attr("POINT_FIELDS") = py::tuple(names);
    m.def("response_path", &response_path, "path"_a, "name"_a, "convert"_a, "channel"_a, "f1"_a, "f2"_a,
          "seconds"_a, "level_dbfs"_a, "lead"_a, "tail"_a, "resolution"_a, "smoothing"_a, "min_level"_a, "mask"_a,
          "The sweep analyser over a file; toneprobe.response is the documented entry.");
    m.def("stepped_response_array", &stepped_response_array, "samples"_a, "rate"_a, "channel"_a, "f1"_a, "f2"_a,
          "per_octave"_a, "step_seconds"_a, "settle"_a, "level_dbfs"_a, "lead"_a, "tail"_a, "min_level"_a, "mask"_a,
          "The stepped-sine analyser over an int16 array; toneprobe.response is the documented entry.");
    m.def("stepped_response_path", &stepped_response_path, "path"_a, "name"_a, "convert"_a, "channel"_a, "f1"_a,
          "f2"_a, "per_octave"_a, "step_seconds"_a, "settle"_a, "level_dbfs"_a, "lead"_a, "tail"_a, "min_level"_a,
          "mask"_a, "The stepped-sine analyser over a file; toneprobe.response is the documented entry.");
}

}  // namespace toneprobe::python
