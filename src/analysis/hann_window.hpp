// The analysis window: a symmetric 4096-point Hann window, read-only and
// built into the library (see hann_window_table.cpp for how it was made).
#pragma once

#include "toneprobe.h"

extern "C" const float HannWindow4096[TONEPROBE_FRAME_LENGTH];
