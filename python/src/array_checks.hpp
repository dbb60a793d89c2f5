// Checks on the numpy arrays handed to the package, made before any C
// call: the wrong dtype raises TypeError, the wrong shape, length or
// layout ValueError, each with a message naming the argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <pybind11/numpy.h>

namespace toneprobe::python {

namespace py = pybind11;

// `array` is a numpy array of exactly the dtype of T in native byte order
// (no conversion is made).
template <typename T>
void require_dtype(const py::array& array, const char* what, const char* dtypeName) {
    if (!py::isinstance<py::array_t<T>>(array)) {
        throw py::type_error(std::string(what) + " must be a numpy array of dtype " + dtypeName + ", not " +
                             py::str(array.dtype()).cast<std::string>());
    }
}

// `array` is C-contiguous (its elements are one block, in order).
void require_contiguous(const py::array& array, const char* what);

// `array` may be written to.
void require_writeable(const py::array& array, const char* what);

// An int16 1-D contiguous array holding samples[offset] ... samples[offset
// + 4095]; returns a pointer to samples[0].
const std::int16_t* frame_samples(const py::array& samples, std::int64_t offset);

}  // namespace toneprobe::python
