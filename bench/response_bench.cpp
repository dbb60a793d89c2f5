// The swept response's cost on one core: the analysis of a recording of a
// 1 s and a 10 s sweep at 48 kHz (a quarter second of silence each side),
// fastest of several runs; or, given "memory SECONDS", one analysis of a
// sweep that long and the process's peak resident memory afterwards.
//
//   toneprobe_response_bench            times the 1 s and 10 s sweeps
//   toneprobe_response_bench memory 60  peak memory around a 60 s sweep
#include <sys/resource.h>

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

}  // namespace

int main(int argc, char** argv) {
    toneprobe::bench::pin_to_one_cpu();
    if (argc == 3 && std::strcmp(argv[1], "memory") == 0) {
        const SweepParameters p = sweep_of(std::atof(argv[2]));
        const std::vector<std::int16_t> rec = recording_of(p);
        std::size_t points = 0;
        const double seconds = analyse_seconds(p, rec, &points);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%.0f s sweep: %zu points in %.1f ms, peak resident memory %.1f MB"
                    " (the recording itself %.1f MB)\n",
                    p.seconds, points, seconds * 1e3, static_cast<double>(usage.ru_maxrss) / 1024.0,
                    static_cast<double>(rec.size() * sizeof(std::int16_t)) / 1048576.0);
        return 0;
    }
    for (const double length : {1.0, 10.0}) {
        const SweepParameters p = sweep_of(length);
        const std::vector<std::int16_t> rec = recording_of(p);
        double fastest = 1e9;
        std::size_t points = 0;
        for (int run = 0; run < (length < 5 ? 20 : 5); ++run) {
            const double seconds = analyse_seconds(p, rec, &points);
            fastest = seconds < fastest ? seconds : fastest;
        }
        std::printf("%.0f s sweep at 48 kHz: %.1f ms (fastest run), %zu points\n", length, fastest * 1e3, points);
    }
    return 0;
}
