#!/usr/bin/env bash
# Builds the command-line tool as a user does (Release, no other flags) and
# measures `toneprobe analyze` with every figure and check on 10-minute and
# one-hour 48 kHz mono WAV files, pinned to one core: time, speed against
# real time and peak memory.  Not part of the test command.
#   scripts/bench-tool.sh [CPU]    the core to run on (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --minimal
cmake -S . -B build/bench-tool -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTONEPROBE_BUILD_CLI=ON >/dev/null
cmake --build build/bench-tool --target toneprobe_cli -j "$(nproc)" >/dev/null
/usr/bin/python3 bench/tool/measure_tool.py --tool build/bench-tool/tools/cli/toneprobe --cpu "${1:-2}"
