#!/usr/bin/env bash
# Builds the command-line tool and the store filler as a user builds them
# (Release, no other flags) and times `toneprobe report` over SQLite stores
# of 10 000 and 100 000 made-up runs, pinned to one core: time and peak
# memory.  Not part of the test command.
#   scripts/bench-report.sh [CPU]    the core to run on (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --minimal
cmake -S . -B build/bench-tool -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTONEPROBE_BUILD_CLI=ON >/dev/null
cmake --build build/bench-tool --target toneprobe_cli toneprobe_fill_store -j "$(nproc)" >/dev/null
/usr/bin/python3 bench/report/measure_report.py --tool build/bench-tool/tools/cli/toneprobe \
    --fill build/bench-tool/bench/toneprobe_fill_store --cpu "${1:-2}"
