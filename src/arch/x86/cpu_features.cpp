#include "cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>

namespace toneprobe::transform {
namespace {

// Register state the operating system saves (XCR0).
constexpr std::uint32_t kSseAvxState = 0x6u;     // XMM and YMM
constexpr std::uint32_t kAvx512State = 0xE0u;    // opmask, upper halves of ZMM0-15, ZMM16-31

// XCR0 when the CPU has AVX and the operating system enabled XGETBV, else 0.
std::uint32_t saved_register_state() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) {
        return 0;
    }
    std::uint32_t xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    return xcr0Low;
}

// EBX of CPUID leaf 7, subleaf 0 (0 when the leaf is missing).
std::uint32_t extended_features() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    return ebx;
}

constexpr std::uint32_t kAvx2Bit = 1u << 5;
constexpr std::uint32_t kAvx512fBit = 1u << 16;

}  // namespace

bool cpu_has_avx2() {
    if ((saved_register_state() & kSseAvxState) != kSseAvxState) {
        return false;
    }
    return (extended_features() & kAvx2Bit) != 0;
}

bool cpu_has_avx512f() {
    constexpr std::uint32_t state = kSseAvxState | kAvx512State;
    if ((saved_register_state() & state) != state) {
        return false;
    }
    const std::uint32_t features = extended_features();
    return (features & kAvx2Bit) != 0 && (features & kAvx512fBit) != 0;
}

}  // namespace toneprobe::transform
#endif
