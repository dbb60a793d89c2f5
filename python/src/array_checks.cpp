/*
 * Rejects unsuitable numpy arguments by throwing, so that callers may use raw pointers into the
 * arrays. frame_samples runs the checks in order, dtype, dimension, then layout, before it reads
 * the length and tests the offset.
 */
#include "array_checks.hpp"

#include "toneprobe.h"

namespace toneprobe::python {

void require_contiguous(const py::array& array, const char* what) {
    if ((array.flags() & py::array::c_style) == 0) {
        throw py::value_error(std::string(what) +
                              " must be C-contiguous (numpy.ascontiguousarray makes a contiguous copy)");
    }
}

void require_writeable(const py::array& array, const char* what) {
    if (!array.writeable()) {
        throw py::value_error(std::string(what) + " is read-only; the transform works in place");
    }
}

const std::int16_t* frame_samples(const py::array& samples, std::int64_t offset) {
    require_dtype<std::int16_t>(samples, "samples", "int16");
    if (samples.ndim() != 1) {
        throw py::value_error("samples must be 1-D (one channel), not " + std::to_string(samples.ndim()) + "-D");
    }
    require_contiguous(samples, "samples");
    const auto length = static_cast<std::int64_t>(samples.shape(0));
    // The signed length lets short arrays fail: 4095 samples give an upper bound of -1, while 4096
    // allow offset 0 only. The INT32_MAX bound keeps the callers' cast to int32 lossless.
    if (offset < 0 || offset > length - TONEPROBE_FRAME_LENGTH || offset > INT32_MAX) {
        throw py::value_error("a frame needs samples[offset] ... samples[offset + 4095]: offset " +
                              std::to_string(offset) + " with " + std::to_string(length) + " samples");
    }
    return static_cast<const std::int16_t*>(samples.data());
}

}  // namespace toneprobe::python
