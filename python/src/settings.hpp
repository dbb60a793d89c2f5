// What the Python side asks for, turned into the measurement layer's terms.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "limits.hpp"

namespace toneprobe::python {

// A dict with any of the keys min_level_dbfs, expect_hz, tolerance_hz,
// tolerance_percent, low, high, max_thd_db, min_snr_db, level_min_dbfs,
// level_max_dbfs (absent or None: not set).  Throws ValueError for a key it
// does not know.
measure::Limits limits_from(const pybind11::dict& given);

}  // namespace toneprobe::python
