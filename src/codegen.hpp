// What the kernels ask of the compiler beyond the build's flags: loop
// unrolling, and on x86-64 the instruction set of single functions.
#pragma once

#define TONEPROBE_PRAGMA(text) _Pragma(#text)
// Unrolls the loop that follows `count` times (GCC and Clang).  Arrays of
// registers stay registers only when the loops over them are unrolled, which
// GCC does not do on its own at -O2; a loop that is not vectorised shares
// its own instructions among the elements of one round.
#define TONEPROBE_UNROLL(count) TONEPROBE_PRAGMA(GCC unroll count)

#if defined(__x86_64__)
// Functions compiled for AVX2 or AVX-512F in a build for baseline x86-64;
// only the kernel sets of a CPU that runs them call them.
#define TONEPROBE_AVX2 __attribute__((target("avx2")))
#define TONEPROBE_AVX512 __attribute__((target("avx512f")))
#endif
