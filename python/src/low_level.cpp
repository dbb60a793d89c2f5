// Each function checks its arguments completely, then makes one C call with
// the GIL released.  Arrays the C function works in place on are used in
// place; outputs are new numpy arrays the C function writes into.
#include "low_level.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "array_checks.hpp"
#include "serialised_apply_fft256.hpp"
#include "toneprobe.h"

namespace toneprobe::python {
namespace {

using Complex64 = std::complex<float>;
// The casts between numpy's complex64 memory and ComplexFloat pointers below depend on this; with
// a different size the C functions would step through the arrays wrongly.
static_assert(sizeof(Complex64) == sizeof(ComplexFloat), "numpy complex64 is two floats, as ComplexFloat");

// The array is passed by value, but that copies only the reference: the transform writes into the
// caller's own buffer.
void dif_fft(py::array data) {
    require_dtype<Complex64>(data, "data", "complex64");
    if (data.ndim() != 1) {
        throw py::value_error("data must be 1-D, not " + std::to_string(data.ndim()) + "-D");
    }
    require_contiguous(data, "data");
    require_writeable(data, "data");
    const auto length = static_cast<std::uint64_t>(data.shape(0));
    // A power of two has a single bit set: 8 & 7 is 0 and passes, 12 & 11 is 8 and is refused.
    // Zero would pass that test, so it is refused separately.
    if (length == 0 || (length & (length - 1)) != 0 || length >= (std::uint64_t{1} << 31)) {
        throw py::value_error("data's length must be a power of two below 2**31, not " + std::to_string(length));
    }
    // Counts up to the exponent DIF_FFT takes: length 1 gives 0 and 4096 gives 12. The loop ends
    // on equality because length is a power of two.
    std::uint32_t log2Size = 0;
    while ((std::uint64_t{1} << log2Size) < length) {
        ++log2Size;
    }
    auto* values = static_cast<ComplexFloat*>(data.mutable_data());
    const py::gil_scoped_release release;
    DIF_FFT(values, log2Size);
}

bool comp_divs(py::array z, float divRe, float divIm, float minNorm) {
    require_dtype<Complex64>(z, "z", "complex64");
    // size() is the product of all dimensions, so shapes (1,), (1, 1) and () are all accepted.
    // With a single element there is no layout to check.
    if (z.size() != 1) {
        throw py::value_error("z must hold exactly one complex64 value, not " + std::to_string(z.size()));
    }
    require_writeable(z, "z");
    auto* value = static_cast<ComplexFloat*>(z.mutable_data());
    // The C function shares this wrapper's name; the ComplexFloat pointer argument selects it, as
    // the wrapper takes a py::array.
    return comp_divs(value, divRe, divIm, minNorm) == 1;
}

py::tuple apply_fft(const py::array& samples, std::uint32_t sampleRate, std::int64_t offset) {
    // frame points to samples[0], not to the frame's start. The offset goes to the C function
    // separately, so adding it here would count it twice.
    const std::int16_t* frame = frame_samples(samples, offset);
    // Both outputs are allocated and their pointers fetched before the GIL is released, because
    // these steps need the Python interpreter.
    py::array_t<Complex64> spectrum(TONEPROBE_FRAME_LENGTH);
    py::array_t<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    auto* spectrumOut = reinterpret_cast<ComplexFloat*>(spectrum.mutable_data());
    std::uint32_t* powerOut = power.mutable_data();
    PeakBins peak{};
    {
        const py::gil_scoped_release release;
        ApplyFFT(sampleRate, frame, static_cast<std::int32_t>(offset), spectrumOut, &peak, powerOut);
    }
    return py::make_tuple(spectrum, power, py::make_tuple(peak.fundamentalBin, peak.secondBin));
}

py::tuple apply_fft256(const py::array& samples, std::uint32_t sampleRate, std::int64_t offset) {
    const std::int16_t* frame = frame_samples(samples, offset);
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    {
        const py::gil_scoped_release release;
        // Releasing the GIL lets several Python threads get here at once, so the GIL cannot keep
        // the calls apart; the serialising wrapper does. A thread that waits its turn there does
        // not hold up the interpreter.
        measure::serialised_apply_fft256(sampleRate, frame, static_cast<std::int32_t>(offset), &freqs, &powers);
    }
    return py::make_tuple(py::make_tuple(freqs.fundamental, freqs.second, freqs.third),
                          py::make_tuple(powers.fundamental, powers.second, powers.third));
}

bool freq_check(std::uint32_t target, std::uint32_t measured) { return FreqCheck(target, measured) == 1; }

// pybind11 converts a Python sequence of exactly three integers to the array and raises TypeError
// otherwise. The order matches the second tuple from apply_fft256, which can be passed on as it
// is.
bool magnitude_check(std::uint32_t low, std::uint32_t high, const std::array<std::uint32_t, 3>& powers) {
    const HarmonicPowers record{powers[0], powers[1], powers[2]};
    return MagnitudeCheck(low, high, &record) == 1;
}

// The library's table as a read-only array over the library's own memory.
py::array table_view(const std::int16_t* table, py::handle owner) {
    // Naming an owner makes pybind11 wrap the table's memory; without one it would copy the 128
    // entries into a new array.
    py::array_t<std::int16_t> view({std::size_t{128}}, {sizeof(std::int16_t)}, table, owner);
    // pybind11 marks a view with such an owner writeable even though the pointer is const, so the
    // flag is cleared to keep Python code from changing the table the library uses.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

}  // namespace

// The names given with _a are the keywords Python callers may use, so renaming one changes the
// interface. offset defaults to 0, the first frame.
void bind_low_level(py::module_& m) {
    using namespace pybind11::literals;
    m.def("dif_fft", &dif_fft, "data"_a,
          "DIF_FFT in place: the forward, unscaled FFT of a writeable, C-contiguous 1-D complex64 array "
          "whose length is a power of two (1 ... 2**30), in natural order.");
    m.def("comp_divs", &comp_divs, "z"_a, "div_re"_a, "div_im"_a, "min_norm"_a,
          "comp_divs in place: divides z, a writeable complex64 array of one element, by div_re + i div_im "
          "when div_re**2 + div_im**2 > min_norm (in single precision); True when it divided, False when z "
          "was left unchanged (a zero or NaN divisor norm, a NaN min_norm).");
    m.def("apply_fft", &apply_fft, "samples"_a, "rate"_a, "offset"_a = 0,
          "ApplyFFT on samples[offset:offset + 4096] (an int16, C-contiguous 1-D array): returns "
          "(spectrum, power, (fundamental_bin, second_bin)), the complex64 transform of the windowed frame "
          "(4096 bins), the uint32 powers of bins 0 ... 2047 and the strongest of bins 1 ... 2047 with its "
          "double.  rate is accepted and not used, as by the C function.");
    m.def("apply_fft256", &apply_fft256, "samples"_a, "rate"_a, "offset"_a = 0,
          "ApplyFFT256 on samples[offset:offset + 4096] at rate Hz: returns ((fundamental_hz, second_hz, "
          "third_hz), (fundamental_power, second_power, third_power)) for the strongest bin k of 0 ... 2047 "
          "and bins 2k and 3k.  The C function is not re-entrant; the package serialises every call to it "
          "(its own and the analysers'), so any thread may call this.");
    m.def("freq_check", &freq_check, "target"_a, "measured"_a,
          "FreqCheck: True when trunc(0.95 target) < measured < trunc(1.05 target).");
    m.def("magnitude_check", &magnitude_check, "low"_a, "high"_a, "powers"_a,
          "MagnitudeCheck: powers is (fundamental, second, third), as apply_fft256 returns them; True when "
          "low < fundamental < high and both harmonic powers are more than 10000 times (40 dB) weaker than "
          "the fundamental (a harmonic power of 0 always passes).");
    // The tables are not heap memory, so the destructor does nothing. The capsule only serves as
    // the base object that table_view needs, and one is enough for both views, which each keep a
    // reference to it.
    py::capsule owner(&Wn_r_256, [](void*) {});
    m.attr("WN_R_256") = table_view(Wn_r_256, owner);
    m.attr("WN_I_256") = table_view(Wn_i_256, owner);
}

}  // namespace toneprobe::python
