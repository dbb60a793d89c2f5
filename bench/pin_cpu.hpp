// Both benchmark programs run on one core, so that the scheduler moving
// them between cores does not enter the timings: the core named by the
// environment variable TONEPROBE_BENCH_CPU, else the one they start on.
#pragma once

#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace toneprobe::bench {

inline bool pin_to_one_cpu() {
    int cpu = sched_getcpu();
    if (const char* chosen = std::getenv("TONEPROBE_BENCH_CPU")) {
        cpu = std::atoi(chosen);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (cpu < 0 || sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "bench: cannot pin to CPU %d\n", cpu);
        return false;
    }
    std::printf("bench: pinned to CPU %d\n", cpu);
    return true;
}

}  // namespace toneprobe::bench
