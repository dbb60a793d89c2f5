// What the CPU offers beyond the build's baseline.  Each call asks the CPU
// again; the kernel table caches the choice made from the answer.
#pragma once

namespace toneprobe::transform {

#if defined(__x86_64__)
// AVX2 usable: the CPU has it and the operating system saves the AVX state.
bool cpu_has_avx2();
// AVX-512F usable besides AVX2: the CPU has it and the operating system
// saves the opmask and 512-bit register state.
bool cpu_has_avx512f();
#endif

}  // namespace toneprobe::transform
