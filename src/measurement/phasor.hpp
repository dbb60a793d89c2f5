// cos and sin of an angle given in turns, from additions, subtractions,
// multiplications and exact roundings only, so that they are the same bits
// on every build (a C library's cos and sin may differ in the last place
// between libraries and CPUs).
#pragma once

namespace toneprobe::measure::detail {

struct Phasor {
    double cos = 1.0;
    double sin = 0.0;
};

// cos and sin of 2 pi turns, within 2 units in the last place of the exact
// values for |turns| below 2^20: the turns are reduced to the nearest
// quarter exactly, and the rest, at most an eighth of a turn, goes through
// the Taylor series to x^17 and x^16.
Phasor unit_phasor(double turns);

// a times b.
inline Phasor operator*(Phasor a, Phasor b) {
    return {a.cos * b.cos - a.sin * b.sin, a.cos * b.sin + a.sin * b.cos};
}

}  // namespace toneprobe::measure::detail
