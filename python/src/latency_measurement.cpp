// Each function checks its arguments completely, then calls the layer with
// the GIL released.
#include "latency_measurement.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "array_checks.hpp"
#include "latency.hpp"

namespace toneprobe::python {
namespace {

// The layer's sequences: orders 10 ... 18.
constexpr std::int64_t kMinOrder = 10;
constexpr std::int64_t kMaxOrder = 18;

py::array_t<std::int16_t> maximum_length_sequence(std::int64_t order, std::int64_t amplitude) {
    // The arguments are 64-bit so that the range is tested before narrowing: 4294967306 is refused
    // here, where a cast to 32-bit unsigned would have turned it into 10.
    if (order < kMinOrder || order > kMaxOrder) {
        throw py::value_error("order must be 10 to 18, not " + std::to_string(order));
    }
    // Stopping at 32767 lets both +amplitude and -amplitude fit in int16.
    if (amplitude < 1 || amplitude > INT16_MAX) {
        throw py::value_error("amplitude must be 1 to 32767, not " + std::to_string(amplitude));
    }
    // A plain vector takes the result because no Python object may be created while the GIL is
    // released; the numpy array is made and filled after the block, once the GIL is held again.
    std::vector<std::int16_t> sequence;
    {
        const py::gil_scoped_release release;
        sequence = measure::maximum_length_sequence(static_cast<unsigned>(order), static_cast<std::int16_t>(amplitude));
    }
    py::array_t<std::int16_t> out(static_cast<py::ssize_t>(sequence.size()));
    std::copy(sequence.begin(), sequence.end(), out.mutable_data());
    return out;
}

// Returns a view, not a copy, so the array must outlive the span. The contiguity check is what
// lets a pointer and a length describe the samples; an empty array passes as an empty span.
std::span<const std::int16_t> channel_samples(const py::array& samples, const char* what) {
    require_dtype<std::int16_t>(samples, what, "int16");
    if (samples.ndim() != 1) {
        throw py::value_error(std::string(what) + " must be 1-D (one channel), not " + std::to_string(samples.ndim()) +
                              "-D");
    }
    require_contiguous(samples, what);
    return {static_cast<const std::int16_t*>(samples.data()), static_cast<std::size_t>(samples.shape(0))};
}

// (samples, refined_samples, seconds, clarity, inverted), or None.
py::object find_delay(const py::array& reference, const py::array& recording, std::int64_t rate) {
    // Both spans are taken while the GIL is held, since the checks read Python objects. The
    // caller's references keep the arrays alive during the search.
    const std::span<const std::int16_t> stimulus = channel_samples(reference, "reference");
    const std::span<const std::int16_t> recorded = channel_samples(recording, "recording");
    if (rate < 1 || rate > UINT32_MAX) {
        throw py::value_error("rate must be a sample rate above 0 Hz, not " + std::to_string(rate));
    }
    // Declared outside the inner scope so that the result outlives it and is turned into Python
    // objects with the GIL held.
    std::optional<measure::Delay> delay;
    {
        const py::gil_scoped_release release;
        delay = measure::find_delay(stimulus, recorded, static_cast<std::uint32_t>(rate));
    }
    if (!delay) {
        return py::none();
    }
    // Callers unpack this tuple by position, so its order is part of the interface and must agree
    // with the docstring in bind_latency.
    return py::make_tuple(delay->samples, delay->refined_samples, delay->seconds, delay->clarity, delay->inverted);
}

}  // namespace

void bind_latency(py::module_& m) {
    using namespace pybind11::literals;
    m.def("maximum_length_sequence", &maximum_length_sequence, "order"_a, "amplitude"_a,
          "The layer's maximum-length sequence of period 2**order - 1 (order 10 ... 18) as +amplitude and "
          "-amplitude (1 ... 32767), an int16 array.");
    m.def("find_delay", &find_delay, "reference"_a, "recording"_a, "rate"_a,
          "The layer's find_delay over two int16, C-contiguous 1-D arrays: (samples, refined_samples, seconds, "
          "clarity, inverted), or None when the reference is not found; toneprobe.find_delay is the documented "
          "entry.");
    m.attr("MIN_DELAY_CLARITY") = measure::kMinDelayClarity;
}

}  // namespace toneprobe::python
