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

// read_setting(key, text): one setting of analyze, as the text the tool's
// option would get, read and checked by the measurement layer's settings
// table (or, for rate, raw_channels, channel and keep_failing, as a whole
// number in its range): an int or float (a whole number, a number in dB or
// seconds), (value, percent) for a tolerance, the percentage for a
// requirement, (min, max) for a level range.  ValueError "key: what is
// wrong", in the tool's words.
// read_response_setting(key, text): the same for a setting of response and
// sweep (the response settings table): a float, an int (a fraction of an
// octave: N of 1/N), or (F1, F2).
// read_channels(text): the channels analysed, as --channel's text: None
// for "all", else the list (ValueError "channels: ..." as the tool words it).
// power_limits(low, high): ValueError unless they make a MagnitudeCheck
// (None: not given; neither is fine), in the plan reader's words.
// escape_name(bytes): a path's bytes as the tool names it in messages.
void bind_settings(pybind11::module_& m);

}  // namespace toneprobe::python
