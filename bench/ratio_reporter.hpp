// The console report, followed by the ratios the speed goals are stated in:
// each benchmark's fastest repetition, transforms less the copy that
// restores their input, the library against FFTW, KissFFT and the
// straightforward code.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "fastest_repetition.hpp"

namespace toneprobe::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

private:
    // Fastest repetition of each benchmark, in nanoseconds.
    std::map<std::string, double> fastest_;

    // The time of `name`, or a negative value when it did not run.
    double time_of(const std::string& name) const;
};

}  // namespace toneprobe::bench
