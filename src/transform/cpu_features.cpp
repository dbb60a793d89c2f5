/*
 * Reports AVX2 as usable only when CPUID and the enabled register state both agree.
 */
#include "cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>

namespace toneprobe::transform {
bool cpu_has_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) {
        return false;
    }
    std::uint32_t xcr0Low = 0, xcr0High = 0;
    // XGETBV faults unless OSXSAVE is set, so that test must come first.
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // Both bits are needed: a value of 0x3 masks to 0x2 and fails.
    if ((xcr0Low & 0x6u) != 0x6u) {  // SSE and AVX register state
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & (1u << 5)) != 0;
}

}  // namespace toneprobe::transform
#endif
