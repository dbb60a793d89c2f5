// Portable tabulated transform: stages walk memory contiguously (group by
// group, butterfly by butterfly) and run three at a time, so each element is
// loaded and stored once per three stages and the eight elements of a
// butterfly set stay in registers (32-bit Arm's VFP unit has 32 single
// registers); one stage or two run first when the count is not a multiple
// of three.  The first butterfly of every stage has the twiddle (1, 0),
// whose products need no multiplication by 1.
#include "butterfly.hpp"
#include "fft_kernels.hpp"
#include "stage_twiddles.hpp"

namespace toneprobe::transform {
namespace {

// The butterfly with u = (1, 0): 1 * t is t exactly, so only the products
// by 0 (which keep signed zeros and make NaN from infinities) remain.
inline void butterfly_by_one(ComplexFloat& top, ComplexFloat& bottom) {
    const float tRe = top.re - bottom.re;
    const float tIm = top.im - bottom.im;
    top.re = top.re + bottom.re;
    top.im = top.im + bottom.im;
    bottom.re = tRe - 0.0f * tIm;
    bottom.im = tIm + 0.0f * tRe;
}

void run_stage(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const ComplexFloat* twiddles = kStageTwiddles.stage(half);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        for (std::uint32_t j = 0; j < half; ++j) {
            butterfly(data[base + j], data[base + j + half], twiddles[j]);
        }
    }
}

// The stage with half span `half` followed by the one with half / 2, on the
// four elements j, j + q, j + half, j + half + q of each group (q = half / 2).
void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    const ComplexFloat* first = kStageTwiddles.stage(half);
    const ComplexFloat* second = kStageTwiddles.stage(q);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        for (std::uint32_t j = 0; j < q; ++j) {
            ComplexFloat a = data[base + j];
            ComplexFloat b = data[base + j + q];
            ComplexFloat c = data[base + j + half];
            ComplexFloat d = data[base + j + half + q];
            butterfly(a, c, first[j]);
            butterfly(b, d, first[j + q]);
            butterfly(a, b, second[j]);
            butterfly(c, d, second[j]);
            data[base + j] = a;
            data[base + j + q] = b;
            data[base + j + half] = c;
            data[base + j + half + q] = d;
        }
    }
}

// The twiddles a pass of three stages (half spans half, half / 2 and
// half / 4; q = half / 4) uses for one j, side by side, so that one pointer
// walks them: the first stage's for j, j + q, j + 2q, j + 3q, the second's
// for j and j + q, the third's for j.
struct TripleTwiddles {
    ComplexFloat first[4];
    ComplexFloat second[2];
    ComplexFloat third;
};

// Passes of three stages run at half spans 2048, 256, 32 and 4 whatever the
// size (the one or two stages that run first make it so); pass `half`
// starts at entry (q - 1) / 7.
struct TripleTwiddleTable {
    TripleTwiddles values[1 + 8 + 64 + 512];

    constexpr const TripleTwiddles* pass(std::uint32_t half) const { return values + (half / 4 - 1) / 7; }
};

constexpr TripleTwiddleTable make_triple_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    TripleTwiddleTable table{};
    for (std::uint32_t half = 4; half < kTabulatedSize; half *= 8) {
        const std::uint32_t q = half / 4;
        for (std::uint32_t j = 0; j < q; ++j) {
            TripleTwiddles& entry = table.values[(q - 1) / 7 + j];
            for (std::uint32_t k = 0; k < 4; ++k) {
                entry.first[k] = twiddles.stage(half)[j + k * q];
            }
            entry.second[0] = twiddles.stage(half / 2)[j];
            entry.second[1] = twiddles.stage(half / 2)[j + q];
            entry.third = twiddles.stage(q)[j];
        }
    }
    return table;
}

constexpr TripleTwiddleTable kTripleTwiddles = make_triple_twiddle_table();

// The three stages on the eight elements j + k q (k = 0 ... 7) of a group,
// k against k + 4, k + 2 and k + 1 in turn.  For j = 0 (firstOfGroup) the
// twiddles of elements 0, 0 and 0 of the three stages are (1, 0).
template <bool firstOfGroup>
inline void run_three_stages(ComplexFloat* at, std::uint32_t q, const TripleTwiddles& u) {
    ComplexFloat e[8];
    for (std::uint32_t k = 0; k < 8; ++k) {
        e[k] = at[k * q];
    }
    if constexpr (firstOfGroup) {
        butterfly_by_one(e[0], e[4]);
    } else {
        butterfly(e[0], e[4], u.first[0]);
    }
    butterfly(e[1], e[5], u.first[1]);
    butterfly(e[2], e[6], u.first[2]);
    butterfly(e[3], e[7], u.first[3]);
    for (std::uint32_t k = 0; k < 8; k += 4) {
        if constexpr (firstOfGroup) {
            butterfly_by_one(e[k], e[k + 2]);
        } else {
            butterfly(e[k], e[k + 2], u.second[0]);
        }
        butterfly(e[k + 1], e[k + 3], u.second[1]);
    }
    for (std::uint32_t k = 0; k < 8; k += 2) {
        if constexpr (firstOfGroup) {
            butterfly_by_one(e[k], e[k + 1]);
        } else {
            butterfly(e[k], e[k + 1], u.third);
        }
    }
    for (std::uint32_t k = 0; k < 8; ++k) {
        at[k * q] = e[k];
    }
}

// The last three stages (half spans 4, 2 and 1) on each group of eight
// contiguous elements: the same twiddles for every group, read once.
void run_last_three_stages(ComplexFloat* data, std::uint32_t size) {
    const TripleTwiddles twiddles = kTripleTwiddles.pass(4)[0];
    for (std::uint32_t base = 0; base < size; base += 8) {
        run_three_stages<true>(data + base, 1, twiddles);
    }
}

// Passes of three stages other than the last have q = 512, 64 or 8 (half
// spans 2048, 256, 32); with q known at compile time the eight elements lie
// at constant offsets from one pointer.
template <std::uint32_t q>
void run_stage_triple(ComplexFloat* data, std::uint32_t size) {
    constexpr std::uint32_t half = 4 * q;
    const TripleTwiddles* twiddles = kTripleTwiddles.pass(half);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        run_three_stages<true>(group, q, twiddles[0]);
        for (std::uint32_t j = 1; j < q; ++j) {
            run_three_stages<false>(group + j, q, twiddles[j]);
        }
    }
}

}  // namespace

void fft_stages_scalar(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    std::uint32_t half = size / 2;
    if (log2Size % 3 == 1) {
        run_stage(data, size, half);
        half /= 2;
    } else if (log2Size % 3 == 2) {
        run_stage_pair(data, size, half);
        half /= 4;
    }
    for (; half >= 4; half /= 8) {
        switch (half) {
            case 2048: run_stage_triple<512>(data, size); break;
            case 256: run_stage_triple<64>(data, size); break;
            case 32: run_stage_triple<8>(data, size); break;
            default: run_last_three_stages(data, size); break;  // half 4
        }
    }
}

}  // namespace toneprobe::transform
