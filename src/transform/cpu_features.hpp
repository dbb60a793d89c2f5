// What the CPU offers beyond the build's baseline.  Each call asks the CPU
// again; the kernel table caches the choice made from the answer.
#pragma once

namespace toneprobe::transform {

#if defined(__x86_64__)
// AVX2 usable: the CPU has it and the operating system saves the AVX state.
bool cpu_has_avx2();
#endif

}  // namespace toneprobe::transform
