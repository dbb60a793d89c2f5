// Tabulated transform with AVX-512F, chosen at run time on CPUs that have
// it, for 64 points and more.
//
// The stages whose butterflies lie in different blocks of sixteen (half
// spans 16 and more) run two at a time on data split in such blocks
// (split16_avx512.hpp), or three at the end (half spans 32, 16 and 8) when
// their count is odd; the first pass splits the blocks as it loads them.
// The stage with half span 8 pairs the two halves of each block: the last
// block pass gathers the halves of two blocks into whole registers for it.
// The three stages inside each block of eight and the bit reversal follow
// in the last pass, on the sets of the AVX2 last pass (last_pass_sets.hpp):
// from 1024 points two sets at a time, one in each half of a register;
// below, the last block pass leaves the blocks as the AVX2 last pass reads
// them and that pass runs.  The order in which elements and butterflies are
// visited changes, their operations do not.
#include "codegen.hpp"
#include "split16_avx512.hpp"
#include "transform/bit_reversal.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::transform::avx512 {
namespace {

// The twiddles of the stage with half span 8, in lane order in both halves.
struct Half8TwiddleTable {
    alignas(64) float re[16];
    alignas(64) float im[16];
};

constexpr Half8TwiddleTable make_half8_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    Half8TwiddleTable table{};
    for (std::uint32_t lane = 0; lane < 16; ++lane) {
        const ComplexFloat u = twiddles.stage(8)[last_pass::kLaneElement[lane % 8]];
        table.re[lane] = u.re;
        table.im[lane] = u.im;
    }
    return table;
}

constexpr Half8TwiddleTable kHalf8Twiddles = make_half8_twiddle_table();

constexpr int kFirstHalves = 0x44;   // a0 a1 b0 b1
constexpr int kSecondHalves = 0xEE;  // a2 a3 b2 b3

// The stage with half span 8 on blocks a and b (sixteen elements each, a
// first): `top` gets the first halves of a and b, `bottom` their second
// halves, each a register of two blocks of eight.
TONEPROBE_AVX512 inline void run_half8(Split16 a, Split16 b, Split16& top, Split16& bottom) {
    top = Split16{shuffle_quarters<kFirstHalves>(a.re, b.re), shuffle_quarters<kFirstHalves>(a.im, b.im)};
    bottom = Split16{shuffle_quarters<kSecondHalves>(a.re, b.re), shuffle_quarters<kSecondHalves>(a.im, b.im)};
    butterfly16(top, bottom, Split16{_mm512_load_ps(kHalf8Twiddles.re), _mm512_load_ps(kHalf8Twiddles.im)});
}

TONEPROBE_AVX512 inline void store16(ComplexFloat* place, __m512 v) { _mm512_storeu_ps(&place->re, v); }

// The four blocks of eight of a group of 32 (a's halves at 0 and 8, b's at
// 16 and 24), each split for the AVX2 last pass.
TONEPROBE_AVX512 inline void store_avx2_blocks(ComplexFloat* group, Split16 top, Split16 bottom) {
    store16(group, shuffle_quarters<kFirstHalves>(top.re, top.im));
    store16(group + 8, shuffle_quarters<kFirstHalves>(bottom.re, bottom.im));
    store16(group + 16, shuffle_quarters<kSecondHalves>(top.re, top.im));
    store16(group + 24, shuffle_quarters<kSecondHalves>(bottom.re, bottom.im));
}

// Groups of 32 at g and h = g + size / 16: the blocks of eight at g, g + 16
// (even sets) pair with those at h + 8, h + 24, and those at h, h + 16 with
// those at g + 8, g + 24 (set_pair_mask flips a set's lowest and highest
// bits).  Each pair's real parts go to its even set's place, its imaginary
// parts to the other's.
TONEPROBE_AVX512 inline void store_set_pairs(ComplexFloat* g, ComplexFloat* h, Split16 topG, Split16 bottomG,
                                             Split16 topH, Split16 bottomH) {
    store16(g, shuffle_quarters<kFirstHalves>(topG.re, bottomH.re));
    store16(h + 8, shuffle_quarters<kFirstHalves>(topG.im, bottomH.im));
    store16(g + 16, shuffle_quarters<kSecondHalves>(topG.re, bottomH.re));
    store16(h + 24, shuffle_quarters<kSecondHalves>(topG.im, bottomH.im));
    store16(h, shuffle_quarters<kFirstHalves>(topH.re, bottomG.re));
    store16(g + 8, shuffle_quarters<kFirstHalves>(topH.im, bottomG.im));
    store16(h + 16, shuffle_quarters<kSecondHalves>(topH.re, bottomG.re));
    store16(g + 24, shuffle_quarters<kSecondHalves>(topH.im, bottomG.im));
}

template <bool interleaved>
TONEPROBE_AVX512 inline Split16 load_block16(const ComplexFloat* block) {
    if constexpr (interleaved) {
        return load_interleaved16(block);
    } else {
        return load_split16(block);
    }
}

template <bool interleavedInput>
TONEPROBE_AVX512 void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 16) {
            Split16 a = load_block16<interleavedInput>(group + j);
            Split16 b = load_block16<interleavedInput>(group + j + q);
            Split16 c = load_block16<interleavedInput>(group + j + half);
            Split16 d = load_block16<interleavedInput>(group + j + half + q);
            butterfly16(a, c, load_twiddles16(half, j));
            butterfly16(b, d, load_twiddles16(half, j + q));
            const Split16 u = load_twiddles16(q, j);
            butterfly16(a, b, u);
            butterfly16(c, d, u);
            store_split16(group + j, a);
            store_split16(group + j + q, b);
            store_split16(group + j + half, c);
            store_split16(group + j + half + q, d);
        }
    }
}

// The last block stages of one group of 32 (half spans 16 and 8) or 64
// (32, 16 and 8), left as one or two (top, bottom) pairs of registers.
template <bool interleavedInput, bool withHalf32>
TONEPROBE_AVX512 inline void run_group(const ComplexFloat* group, Split16 (&top)[2], Split16 (&bottom)[2]) {
    const Split16 u16 = load_twiddles16(16, 0);
    Split16 a = load_block16<interleavedInput>(group);
    Split16 b = load_block16<interleavedInput>(group + 16);
    if constexpr (withHalf32) {
        Split16 c = load_block16<interleavedInput>(group + 32);
        Split16 d = load_block16<interleavedInput>(group + 48);
        butterfly16(a, c, load_twiddles16(32, 0));
        butterfly16(b, d, load_twiddles16(32, 16));
        butterfly16(c, d, u16);
        run_half8(c, d, top[1], bottom[1]);
    }
    butterfly16(a, b, u16);
    run_half8(a, b, top[0], bottom[0]);
}

template <bool interleavedInput, bool withHalf32>
TONEPROBE_AVX512 void run_last_block_stages(ComplexFloat* data, std::uint32_t size, EightsLayout layout) {
    constexpr std::uint32_t groupSize = withHalf32 ? 64 : 32;
    constexpr std::uint32_t parts = groupSize / 32;
    Split16 top[2];
    Split16 bottom[2];
    if (layout == EightsLayout::avx2Blocks) {
        for (std::uint32_t base = 0; base < size; base += groupSize) {
            run_group<interleavedInput, withHalf32>(data + base, top, bottom);
            for (std::uint32_t part = 0; part < parts; ++part) {
                store_avx2_blocks(data + base + 32 * part, top[part], bottom[part]);
            }
        }
        return;
    }
    const std::uint32_t partnerDistance = size / 16;
    Split16 topH[2];
    Split16 bottomH[2];
    for (std::uint32_t base = 0; base < size; base += groupSize) {
        if ((base & partnerDistance) != 0) {
            continue;
        }
        ComplexFloat* g = data + base;
        ComplexFloat* h = g + partnerDistance;
        run_group<interleavedInput, withHalf32>(g, top, bottom);
        run_group<interleavedInput, withHalf32>(h, topH, bottomH);
        for (std::uint32_t part = 0; part < parts; ++part) {
            store_set_pairs(g + 32 * part, h + 32 * part, top[part], bottom[part], topH[part], bottomH[part]);
        }
    }
}

// Destination block x of a pair: set s's eight elements and its partner's,
// interleaved again.
TONEPROBE_AVX512 inline void store_pair_block(ComplexFloat* even, ComplexFloat* odd, Split16 v) {
    const __m512 low = unpack_low(v.re, v.im);
    const __m512 high = unpack_high(v.re, v.im);
    constexpr int kEvenQuarters = 0x88;  // a0 a2 b0 b2
    constexpr int kOddQuarters = 0xDD;   // a1 a3 b1 b3
    store16(even, shuffle_quarters<kEvenQuarters>(low, high));
    store16(odd, shuffle_quarters<kOddQuarters>(low, high));
}

// One pair: its stages with half spans 4, 2 and 1, in natural order, to
// the destination sets at `even` (set s's) and `odd`.
TONEPROBE_AVX512 inline void run_pair(const ComplexFloat* realParts, const ComplexFloat* imaginaryParts,
                                      std::uint32_t stride, ComplexFloat* even, ComplexFloat* odd) {
    Split16 v[8];
    run_pair_first_stages(realParts, imaginaryParts, stride, v);
    TONEPROBE_UNROLL(8)
    for (std::uint32_t x = 0; x < 4; ++x) {
        Split16 low;
        Split16 high;
        exchange_pair_for_last_stage(v, x, low, high);
        butterfly16(low, high, load_pair_twiddles(2));
        store_pair_block(even + stride * x, odd + stride * x, low);
        store_pair_block(even + stride * (x + 4), odd + stride * (x + 4), high);
    }
}

TONEPROBE_AVX512 inline void swap_blocks(ComplexFloat* a, ComplexFloat* b) {
    const __m512 first = _mm512_loadu_ps(&a->re);
    const __m512 second = _mm512_loadu_ps(&b->re);
    store16(a, second);
    store16(b, first);
}

}  // namespace

// The last pass on set pairs, in place: pair p = (s, s ^ mask) lands in the
// places of pair (rev s, rev s ^ mask), whose even set is p's partner.  A
// pair that is its own partner reads all its blocks before writing any; two
// partners first exchange their places (moves change no bits), so that each
// then lands where it is read from.
TONEPROBE_AVX512 void run_last_pass_on_set_pairs(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t stride = std::uint32_t{1} << (log2Size - 3);
    const std::uint32_t sets = std::uint32_t{1} << (log2Size - 6);
    const std::uint32_t shift = kTabulatedStages - (log2Size - 6);
    const std::uint32_t mask = set_pair_mask(sets);
    const auto reversed = [shift](std::uint32_t set) { return std::uint32_t{kBitReversal.reversed[set]} >> shift; };
    for (std::uint32_t set = 0; set < sets; set += 2) {
        const std::uint32_t destination = reversed(set);
        const std::uint32_t partner = (destination & 1u) != 0 ? destination ^ mask : destination;
        ComplexFloat* own = data + 8 * set;
        ComplexFloat* ownOdd = data + 8 * (set ^ mask);
        if (partner == set) {
            run_pair(own, ownOdd, stride, data + 8 * destination, data + 8 * (destination ^ mask));
        } else if (partner > set) {
            ComplexFloat* other = data + 8 * partner;
            ComplexFloat* otherOdd = data + 8 * (partner ^ mask);
            for (std::uint32_t block = 0; block < 8; ++block) {
                swap_blocks(own + stride * block, other + stride * block);
                swap_blocks(ownOdd + stride * block, otherOdd + stride * block);
            }
            run_pair(other, otherOdd, stride, data + 8 * destination, data + 8 * (destination ^ mask));
            run_pair(own, ownOdd, stride, data + 8 * reversed(partner), data + 8 * reversed(partner ^ mask));
        }
    }
}

TONEPROBE_AVX512 void run_split16_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    run_stage_pair<false>(data, size, half);
}

TONEPROBE_AVX512 void run_split16_last_block_stages(ComplexFloat* data, std::uint32_t size, bool interleavedInput,
                                                    bool withHalf32, EightsLayout layout) {
    if (interleavedInput) {
        if (withHalf32) {
            run_last_block_stages<true, true>(data, size, layout);
        } else {
            run_last_block_stages<true, false>(data, size, layout);
        }
    } else if (withHalf32) {
        run_last_block_stages<false, true>(data, size, layout);
    } else {
        run_last_block_stages<false, false>(data, size, layout);
    }
}

}  // namespace toneprobe::transform::avx512

namespace toneprobe::transform {

// Needs log2Size >= 6; leaves the bins in natural order.
TONEPROBE_AVX512 void fft_avx512(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    // The stages above the last three run two at a time, the last two or
    // three of them in the last block pass.
    std::uint32_t stagesLeft = log2Size - 3;
    std::uint32_t half = size / 2;
    bool interleaved = true;
    for (; stagesLeft > 3; stagesLeft -= 2, half /= 4) {
        if (interleaved) {
            avx512::run_stage_pair<true>(data, size, half);
        } else {
            avx512::run_stage_pair<false>(data, size, half);
        }
        interleaved = false;
    }
    // Set pairs need a partner group size / 16 away, beyond the last block
    // pass's own group.
    const bool setPairs = log2Size >= 10;
    avx512::run_split16_last_block_stages(data, size, interleaved, stagesLeft == 3,
                                          setPairs ? avx512::EightsLayout::setPairs : avx512::EightsLayout::avx2Blocks);
    if (setPairs) {
        avx512::run_last_pass_on_set_pairs(data, log2Size);
    } else {
        fft_avx2_last_pass(data, log2Size);
    }
}

}  // namespace toneprobe::transform
