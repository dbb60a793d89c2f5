// The measurement layer's frequency response for the package: the sweep and
// the stepped sine, and a recording of either (an array or a file) analysed
// and judged against a mask.
#pragma once

#include <pybind11/pybind11.h>

namespace toneprobe::python {

void bind_response(pybind11::module_& m);

}  // namespace toneprobe::python
