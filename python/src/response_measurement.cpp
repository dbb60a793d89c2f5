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
#include "sweep.hpp"

namespace toneprobe::python {
namespace {

constexpr std::size_t kBlockFrames = 16384;

measure::SweepParameters sweep_parameters(double f1, double f2, double seconds, std::int64_t rate, double levelDbfs,
                                          double lead, double tail) {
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
        const py::gil_scoped_release release;
        samples = measure::make_sweep(parameters);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    py::array_t<std::int16_t> out(static_cast<py::ssize_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), out.mutable_data());
    return out;
}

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
            mask.expect_inverted = polarity == "inverted";
        } else {
            throw py::value_error("mask: " + name + ": unknown setting");
        }
    }
    try {
        measure::validate_mask(mask);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    return mask;
}

py::list reason_list(measure::ReasonSet reasons) {
    py::list names;
    reasons.for_each([&](measure::Reason reason) { names.append(std::string(measure::reason_name(reason))); });
    return names;
}

py::array_t<double> column(const std::vector<measure::ResponsePoint>& points, const measure::PointField& field) {
    py::array_t<double> out(static_cast<py::ssize_t>(points.size()));
    double* data = out.mutable_data();
    for (std::size_t i = 0; i < points.size(); ++i) {
        data[i] = field.read(points[i]);
    }
    return out;
}

py::dict run(std::unique_ptr<sources::SampleSource> source, unsigned channel, measure::SweepParameters sweep,
             const measure::ResponseSettings& settings, const measure::ResponseMask& mask) {
    measure::SweepResponse response;
    measure::MaskVerdict verdict;
    {
        const py::gil_scoped_release release;
        const sources::StreamInfo& stream = source->info();
        if (channel >= stream.channels) {
            throw std::invalid_argument("channel " + std::to_string(channel) + ": the recording has " +
                                        std::to_string(stream.channels) + " channel(s)");
        }
        sweep.sample_rate = stream.sample_rate;
        measure::SweepAnalyser analyser(sweep, settings);
        std::vector<std::int16_t> block(kBlockFrames * stream.channels);
        std::vector<std::int16_t> samples(kBlockFrames);
        for (std::size_t frames = source->read(block); frames > 0; frames = source->read(block)) {
            for (std::size_t i = 0; i < frames; ++i) {
                samples[i] = block[i * stream.channels + channel];
            }
            analyser.feed(std::span<const std::int16_t>(samples.data(), frames));
        }
        response = analyser.finish();
        verdict = measure::judge_response(response, mask);
    }
    py::dict points;  // in the layer's order
    for (const measure::PointField& field : measure::kPointFields) {
        points[py::str(std::string(field.name))] = column(response.points, field);
    }
    py::list failures;
    for (const measure::MaskFailure& failure : verdict.failures) {
        failures.append(
            py::make_tuple(std::string(measure::reason_name(failure.reason)), failure.frequency_hz, failure.by_db));
    }
    py::dict result;
    result["points"] = points;
    result["guards"] = reason_list(response.guards);
    result["reasons"] = reason_list(verdict.reasons);
    result["failures"] = failures;
    result["offset_db"] = verdict.offset_db;
    result["delay_ms"] = response.delay_ms;
    result["drift_ppm"] = response.drift_ppm;
    result["inverted"] = response.inverted;
    result["clarity"] = response.clarity;
    result["sample_rate"] = sweep.sample_rate;
    return result;
}

measure::ResponseSettings settings_of(unsigned resolution, unsigned smoothing, double minLevel) {
    return {.resolution_per_octave = resolution, .smoothing_per_octave = smoothing, .min_level_dbfs = minLevel};
}

py::dict response_array(const py::array& samples, std::int64_t rate, unsigned channel, double f1, double f2,
                        double seconds, double levelDbfs, double lead, double tail, unsigned resolution,
                        unsigned smoothing, double minLevel, const std::optional<py::dict>& mask) {
    require_dtype<std::int16_t>(samples, "samples", "int16");
    if (samples.ndim() != 1 && samples.ndim() != 2) {
        throw py::value_error("samples must be 1-D (one channel) or 2-D (samples by channels), not " +
                              std::to_string(samples.ndim()) + "-D");
    }
    require_contiguous(samples, "samples");
    const measure::SweepParameters sweep = sweep_parameters(f1, f2, seconds, rate, levelDbfs, lead, tail);
    const measure::ResponseMask judged = mask_from(mask);
    const unsigned channels = samples.ndim() == 2 ? static_cast<unsigned>(samples.shape(1)) : 1u;
    const std::span<const std::int16_t> interleaved(static_cast<const std::int16_t*>(samples.data()),
                                                    static_cast<std::size_t>(samples.size()));
    try {
        return run(sources::memory_source(interleaved, sweep.sample_rate, channels, "samples"), channel, sweep,
                   settings_of(resolution, smoothing, minLevel), judged);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
}

py::dict response_path(const std::string& path, const std::string& name, bool convert, unsigned channel, double f1,
                       double f2, double seconds, double levelDbfs, double lead, double tail, unsigned resolution,
                       unsigned smoothing, double minLevel, const std::optional<py::dict>& mask) {
    const measure::SweepParameters sweep = sweep_parameters(f1, f2, seconds, 1, levelDbfs, lead, tail);
    const measure::ResponseMask judged = mask_from(mask);
    sources::OpenOptions options;
    options.convert = convert;
    std::unique_ptr<sources::SampleSource> source;
    {
        const py::gil_scoped_release release;
        source = sources::open_source(path, name, options);
    }
    try {
        return run(std::move(source), channel, sweep, settings_of(resolution, smoothing, minLevel), judged);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(name + ": " + error.what());
    }
}

}  // namespace

void bind_response(py::module_& m) {
    using namespace pybind11::literals;
    m.def("sweep", &sweep, "f1"_a, "f2"_a, "seconds"_a, "rate"_a, "level_dbfs"_a, "lead"_a, "tail"_a,
          "The layer's synchronised sweep with its silences, an int16 array; toneprobe.sweep is the documented "
          "entry.");
    m.def("response_array", &response_array, "samples"_a, "rate"_a, "channel"_a, "f1"_a, "f2"_a, "seconds"_a,
          "level_dbfs"_a, "lead"_a, "tail"_a, "resolution"_a, "smoothing"_a, "min_level"_a, "mask"_a,
          "The sweep analyser over an int16 array; toneprobe.response is the documented entry.");
    py::list names;
    for (const measure::PointField& field : measure::kPointFields) {
        names.append(std::string(field.name));
    }
    m.attr("POINT_FIELDS") = py::tuple(names);
    m.def("response_path", &response_path, "path"_a, "name"_a, "convert"_a, "channel"_a, "f1"_a, "f2"_a,
          "seconds"_a, "level_dbfs"_a, "lead"_a, "tail"_a, "resolution"_a, "smoothing"_a, "min_level"_a, "mask"_a,
          "The sweep analyser over a file; toneprobe.response is the documented entry.");
}

}  // namespace toneprobe::python
