// The recording the response's cost is measured on: the 20 Hz ... 20 kHz
// stimulus at -6 dBFS with a quarter second of silence each side, halved
// and with a little noise.  What the analysis costs does not depend on the
// path, so the stimulus itself stands for a recording.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep.hpp"

namespace toneprobe::bench {

inline measure::SweepParameters sweep_of(double seconds) {
    measure::SweepParameters p;
    p.f1_hz = 20;
    p.f2_hz = 20000;
    p.seconds = seconds;
    p.level_dbfs = -6;
    return p;
}

inline std::vector<std::int16_t> recording_of(const measure::SweepParameters& p) {
    std::vector<std::int16_t> rec = measure::make_sweep(p);
    std::uint32_t state = 1;
    for (std::int16_t& s : rec) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(s / 2 + static_cast<int>(state >> 30) - 2);
    }
    return rec;
}

}  // namespace toneprobe::bench
