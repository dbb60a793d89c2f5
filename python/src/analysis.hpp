// The high-level entry: a source fed through the measurement layer's
// analyser, its per-frame results handed back as numpy columns.
#pragma once

#include <pybind11/pybind11.h>

namespace toneprobe::python {

void bind_analysis(pybind11::module_& module);

}  // namespace toneprobe::python
