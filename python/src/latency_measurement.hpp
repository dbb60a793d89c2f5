// The measurement layer's latency measurement: maximum-length sequences
// and the delay at which one is found in a recording.
#pragma once

#include <pybind11/pybind11.h>

namespace toneprobe::python {

void bind_latency(pybind11::module_& module);

}  // namespace toneprobe::python
