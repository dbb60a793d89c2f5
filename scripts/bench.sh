#!/usr/bin/env bash
# Builds the library as a user does (Release, no other flags) with the
# benchmarks, then runs both benchmark programs on one core with repetitions;
# toneprobe_bench ends with the ratios to FFTW, KissFFT and the
# straightforward code.  Not part of the test command.
#   scripts/bench.sh [CPU]    the core to run on (default 2)
# Extra Google Benchmark flags go in BENCH_FLAGS, e.g.
#   BENCH_FLAGS=--benchmark_filter=DIF_FFT scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench --target toneprobe_bench toneprobe_bench_kernels -j "$(nproc)" >/dev/null
export TONEPROBE_BENCH_CPU="${1:-2}"
# Repetitions of different benchmarks interleave, so that a slow spell of
# the machine does not fall on one benchmark alone.
flags=(--benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
       --benchmark_report_aggregates_only=true ${BENCH_FLAGS:-})
build/bench/bench/toneprobe_bench "${flags[@]}"
build/bench/bench/toneprobe_bench_kernels "${flags[@]}"
