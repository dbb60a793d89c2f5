/*
 * toneprobe: judge a frame of 16-bit PCM audio for a single dominant tone.
 *
 * Conventions
 * -----------
 * Frames.  An analysis frame is 4096 consecutive signed 16-bit samples
 *   (one channel, host byte order) starting at samples[offset].  The
 *   library removes the frame's integer DC level, applies a symmetric
 *   4096-point Hann window, runs a 4096-point FFT and reduces bins
 *   0 ... 2047 to integer powers.  Bin k lies at k * sampleRate / 4096 Hz.
 *
 * Transform.  DIF_FFT is a forward transform (X[k] = sum x[n] e^(-2 pi i nk/N)),
 *   unscaled, in place, with the output in natural bin order.
 *
 * Powers.  Each bin's real and imaginary parts are rounded to the nearest
 *   integer (ties away from zero), shifted right arithmetically by 12 bits
 *   (floor division by 4096) and squared and summed in unsigned 32-bit
 *   arithmetic.  A 40 dB ratio is a factor of 10000 in these units; a level
 *   in dB relative to another power P0 is 10 * log10(P / P0).
 *
 * Exactness.  Every result is fully determined: single-precision arithmetic
 *   with each operation rounded on its own (no fused multiply-add, no
 *   flush-to-zero), the same bits on every compiler, CPU and ABI, in the
 *   default floating-point environment (round to nearest, subnormals kept).
 *
 * Ownership.  The caller owns every buffer and record passed in; the library
 *   keeps no pointer after a call returns, allocates no heap memory and
 *   starts no threads.  Its own data is static: a read-only window table,
 *   the two exported twiddle tables, one work buffer for ApplyFFT256, and
 *   the choice of kernels for this CPU, made on the first call that needs it
 *   and kept in one atomic word (the same on every thread, so it does not
 *   make any entry non-re-entrant).
 *
 * Return values.  Functions returning int32_t return 1 for success or pass
 *   and 0 for refusal or fail.  ApplyFFT and ApplyFFT256 always return 1.
 *
 * Threads.  Every function except ApplyFFT256 is re-entrant and may run on
 *   several threads at once as long as each call has its own output buffers.
 *   ApplyFFT256 transforms in one library-wide work buffer and takes no
 *   lock: calls to it must not overlap (serialise them); it may overlap with
 *   any other function.
 *
 * Outside the contract.  Arguments are not validated, except that comp_divs
 *   refuses a null z.  Null pointers, frames that run past the end of the
 *   caller's buffer, arrays shorter than documented, and DIF_FFT sizes of
 *   2^31 or more are the caller's responsibility.
 *
 * Stack.  Measured from the compiler's call graph (tests/stack/), the
 *   deepest chain of library frames below an entry is at most 10 KiB for
 *   ApplyFFT256 (9368 bytes on x86-64, 8460 on 32-bit Arm, 8480 on AArch64:
 *   its 8 KiB power array) and at most 2 KiB for every other entry (1176
 *   bytes at most on x86-64, where the transform keeps a 512-byte block,
 *   260 on 32-bit Arm and 288 on AArch64), not counting libm's sincos.
 *
 * Floating-point environment.  Results are defined in the default
 *   environment (round to nearest, exceptions masked, no flush-to-zero or
 *   denormals-are-zero).  No entry changes the caller's rounding mode,
 *   exception masks or flush-to-zero setting; the sticky exception flags may
 *   be raised.  A caller that runs an entry with another rounding mode or
 *   with flush-to-zero set gets results computed in that environment, which
 *   may differ from the defined ones.
 */
#ifndef TONEPROBE_H
#define TONEPROBE_H

#include <stddef.h>
#include <stdint.h>

#define TONEPROBE_VERSION_MAJOR 1
#define TONEPROBE_VERSION_MINOR 0
#define TONEPROBE_VERSION_PATCH 0

/* Frame constants. */
#define TONEPROBE_FRAME_LENGTH 4096
#define TONEPROBE_FRAME_STAGES 12
#define TONEPROBE_REPORTED_BINS 2048

#if defined(TONEPROBE_BUILDING_LIBRARY)
#define TONEPROBE_API __attribute__((visibility("default")))
#else
#define TONEPROBE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One complex value: two consecutive IEEE-754 single-precision floats.
 * Arrays of it are contiguous and interleaved (re, im, re, im, ...). */
typedef struct ComplexFloat {
    float re;
    float im;
} ComplexFloat;

/* Result of ApplyFFT: the strongest bin of 1 ... 2047 (0 when all of them
 * have power 0) and twice its index (up to 4094, beyond the reported bins). */
typedef struct PeakBins {
    uint32_t fundamentalBin;
    uint32_t secondBin;
} PeakBins;

/* Frequencies in whole Hz, truncated toward zero and saturated at
 * 4294967295. */
typedef struct HarmonicFreqs {
    uint32_t fundamental;
    uint32_t second;
    uint32_t third;
} HarmonicFreqs;

/* Powers at the fundamental's bin k and at bins 2k and 3k.  A harmonic at
 * or above bin 2048 reads a power of 0. */
typedef struct HarmonicPowers {
    uint32_t fundamental;
    uint32_t second;
    uint32_t third;
} HarmonicPowers;

/*
 * In-place forward FFT of 2^log2Size complex values (radix-2 decimation in
 * frequency followed by a bit-reversal permutation).  log2Size 0 leaves the
 * single element untouched.  `data` must hold 2^log2Size elements and
 * log2Size must be below 31.  Re-entrant.
 */
TONEPROBE_API void DIF_FFT(ComplexFloat *data, uint32_t log2Size);

/*
 * Divides *z in place by (divRe + i divIm).  With d = divIm^2 + divRe^2 in
 * single precision, the division happens only when d > minNorm; it returns
 * 1 when z was divided and 0 when z was left unchanged.  It also refuses,
 * returning 0 with z unchanged: a null z; d == 0 whatever minNorm is (so a
 * negative minNorm never lets a zero divisor through); and a NaN in d or in
 * minNorm.  Re-entrant.
 */
TONEPROBE_API int32_t comp_divs(ComplexFloat *z, float divRe, float divIm, float minNorm);

/*
 * Analyses samples[offset] ... samples[offset + 4095] (read only).
 * spectrum: caller's array of 4096 elements, overwritten with the complete
 *   transform of the windowed frame.
 * power: caller's array of 2048 values, receives the powers of bins
 *   0 ... 2047.
 * peak: receives the strongest of bins 1 ... 2047 (strictly greater wins,
 *   so ties go to the lowest bin; the DC bin never competes) and its double.
 * sampleRate is accepted and not used.  Returns 1.  Re-entrant as long as
 * each call has its own spectrum, power and peak.
 */
TONEPROBE_API int32_t ApplyFFT(uint32_t sampleRate, const int16_t *samples, int32_t offset,
                               ComplexFloat *spectrum, PeakBins *peak, uint32_t *power);

/*
 * Analyses samples[offset] ... samples[offset + 4095] (read only) at
 * sampleRate Hz and reports the strongest bin k of 0 ... 2047 (the DC bin
 * competes; ties go to the lowest bin):
 * freqs: k * sampleRate / 4096 Hz, computed in single precision as
 *   f = ((float)sampleRate / 4096) * k, with second = f + f and
 *   third = f * 3, each truncated and saturated to uint32_t.
 * powers: the powers at bins k, 2k and 3k, each 0 when its bin is at or
 *   above 2048.
 * Returns 1.  NOT re-entrant: calls must not overlap (they share one work
 * buffer).  Uses at most 10 KiB of the caller's stack (see Stack above).
 */
TONEPROBE_API int32_t ApplyFFT256(uint32_t sampleRate, const int16_t *samples, int32_t offset,
                                  HarmonicFreqs *freqs, HarmonicPowers *powers);

/*
 * Passes (1) when measured lies strictly between trunc(target * 0.95) and
 * trunc(target * 1.05), computed in double precision and saturated to
 * uint32_t; for a target of 1000, 951 ... 1049 pass.  Re-entrant.
 */
TONEPROBE_API int32_t FreqCheck(uint32_t target, uint32_t measured);

/*
 * Passes (1) when lowLimit < powers->fundamental < highLimit and both
 * harmonics are more than 10000 times (40 dB) weaker than the fundamental:
 * (float)fundamental / (float)harmonic > 10000 in single precision, a
 * harmonic power of 0 always passing.  Reads *powers only.  Re-entrant.
 */
TONEPROBE_API int32_t MagnitudeCheck(uint32_t lowLimit, uint32_t highLimit,
                                     const HarmonicPowers *powers);

/*
 * Q15 twiddle factors of a 256-point transform for angles 2 pi (k+1) / 256,
 * k = 0 ... 127: Wn_r_256[k] = round(32768 cos), Wn_i_256[k] = round(-32768 sin).
 * Offered to clients; the library itself never reads them.
 */
TONEPROBE_API extern int16_t Wn_r_256[128];
TONEPROBE_API extern int16_t Wn_i_256[128];

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The records cross the library boundary: their layout is fixed. */
#if defined(__cplusplus)
#define TONEPROBE_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TONEPROBE_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else /* C99: a negative array size stops the build */
#define TONEPROBE_STATIC_ASSERT(cond, name) typedef char toneprobe_assert_##name[(cond) ? 1 : -1]
#endif
TONEPROBE_STATIC_ASSERT(sizeof(ComplexFloat) == 8, complex_float_size);
TONEPROBE_STATIC_ASSERT(offsetof(ComplexFloat, im) == 4, complex_float_im_offset);
TONEPROBE_STATIC_ASSERT(sizeof(PeakBins) == 8, peak_bins_size);
TONEPROBE_STATIC_ASSERT(offsetof(PeakBins, secondBin) == 4, peak_bins_second_offset);
TONEPROBE_STATIC_ASSERT(sizeof(HarmonicFreqs) == 12, harmonic_freqs_size);
TONEPROBE_STATIC_ASSERT(offsetof(HarmonicFreqs, second) == 4, harmonic_freqs_second_offset);
TONEPROBE_STATIC_ASSERT(offsetof(HarmonicFreqs, third) == 8, harmonic_freqs_third_offset);
TONEPROBE_STATIC_ASSERT(sizeof(HarmonicPowers) == 12, harmonic_powers_size);
TONEPROBE_STATIC_ASSERT(offsetof(HarmonicPowers, second) == 4, harmonic_powers_second_offset);
TONEPROBE_STATIC_ASSERT(offsetof(HarmonicPowers, third) == 8, harmonic_powers_third_offset);
#undef TONEPROBE_STATIC_ASSERT

#endif /* TONEPROBE_H */
