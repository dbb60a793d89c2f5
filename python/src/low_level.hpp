// One Python function per export of libtoneprobe.so, on numpy arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace toneprobe::python {

void bind_low_level(pybind11::module_& module);

}  // namespace toneprobe::python
