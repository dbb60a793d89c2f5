// The radix-2 decimation-in-frequency butterfly, one pair at a time:
//   t = top - bottom, top = top + bottom, bottom = u t,
// every product and sum rounded to single precision on its own.
#pragma once

#include "toneprobe.h"

namespace toneprobe::transform {

inline void butterfly(ComplexFloat& top, ComplexFloat& bottom, ComplexFloat u) {
    const float tRe = top.re - bottom.re;
    const float tIm = top.im - bottom.im;
    top.re = top.re + bottom.re;
    top.im = top.im + bottom.im;
    bottom.re = u.re * tRe - u.im * tIm;
    bottom.im = u.re * tIm + u.im * tRe;
}

}  // namespace toneprobe::transform
