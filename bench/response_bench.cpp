// The swept response's cost on one core: the analysis of a recording of a
// 1 s and a 10 s sweep at 48 kHz (a quarter second of silence each side),
// the median and the fastest of several runs; and the peak resident memory
// of a child process that makes the recording of a 1 s, a 10 s and a 60 s
// sweep and analyses it once (its recording included).
//
//   toneprobe_response_bench            peak memory, then times
//   toneprobe_response_bench memory 60  one child's work: a 60 s sweep
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pin_cpu.hpp"
#include "response.hpp"
#include "sweep.hpp"
#include "sweep_recording.hpp"

namespace {

using toneprobe::bench::recording_of;
using toneprobe::bench::sweep_of;
using toneprobe::measure::SweepParameters;

double analyse_seconds(const SweepParameters& p, const std::vector<std::int16_t>& rec, std::size_t* points) {
    const auto start = std::chrono::steady_clock::now();
    const toneprobe::measure::SweepResponse r = toneprobe::measure::analyse_sweep(p, {}, rec);
    const auto end = std::chrono::steady_clock::now();
    *points = r.points.size();
    return std::chrono::duration<double>(end - start).count();
}

// A child's work: one analysis of a sweep that long.
int analyse_once(double seconds) {
    const SweepParameters p = sweep_of(seconds);
    const std::vector<std::int16_t> rec = recording_of(p);
    std::size_t points = 0;
    const double taken = analyse_seconds(p, rec, &points);
    std::printf("%.0f s sweep: %zu points in %.1f ms (the recording itself %.1f MB)\n", p.seconds, points,
                taken * 1e3, static_cast<double>(rec.size() * sizeof(std::int16_t)) / 1048576.0);
    return 0;
}

// The peak resident memory of a fresh process (this program again, with
// "memory SECONDS") that does analyse_once.
void report_peak_memory(double seconds) {
    std::fflush(stdout);
    char argument[32];
    std::snprintf(argument, sizeof argument, "%g", seconds);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "toneprobe_response_bench", "memory", argument, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("%.0f s sweep: the child failed\n", seconds);
        return;
    }
    std::printf("%.0f s sweep: peak resident memory %.1f MB\n", seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    toneprobe::bench::pin_to_one_cpu();
    if (argc == 3 && std::strcmp(argv[1], "memory") == 0) {
        return analyse_once(std::atof(argv[2]));
    }
    // The children first, while this process is small: a child's peak
    // counts what it was forked with.
    for (const double length : {1.0, 10.0, 60.0}) {
        report_peak_memory(length);
    }
    for (const double length : {1.0, 10.0}) {
        const SweepParameters p = sweep_of(length);
        const std::vector<std::int16_t> rec = recording_of(p);
        std::vector<double> times;
        std::size_t points = 0;
        for (int run = 0; run < (length < 5 ? 31 : 9); ++run) {
            times.push_back(analyse_seconds(p, rec, &points));
        }
        std::sort(times.begin(), times.end());
        std::printf("%.0f s sweep at 48 kHz: %.1f ms (median of %zu runs), fastest %.1f ms, %zu points\n", length,
                    times[times.size() / 2] * 1e3, times.size(), times.front() * 1e3, points);
    }
    return 0;
}
