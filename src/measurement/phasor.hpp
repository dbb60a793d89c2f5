// A unit phasor, cos and sin of an angle given in turns, from the layer's
// own elementary functions, so that it is the same bits on every build.
#pragma once

#include "portable_math.hpp"

namespace toneprobe::measure::detail {

struct Phasor {
    double cos = 1.0;
    double sin = 0.0;
};

// cos and sin of 2 pi turns.
inline Phasor unit_phasor(double turns) { return {cos_turns(turns), sin_turns(turns)}; }

// a times b.
inline Phasor operator*(Phasor a, Phasor b) {
    return {a.cos * b.cos - a.sin * b.sin, a.cos * b.sin + a.sin * b.cos};
}

}  // namespace toneprobe::measure::detail
