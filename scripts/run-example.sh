#!/usr/bin/env bash
# Builds the library and the toneprobe command-line tool, then checks the
# tool's built-in 1 kHz test tone: the library's main job on a built-in input.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --minimal
cmake -S . -B build/example -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTONEPROBE_BUILD_EXAMPLES=OFF -DTONEPROBE_BUILD_TOOLS=ON -DTONEPROBE_BUILD_CLI=ON >/dev/null
cmake --build build/example --target toneprobe_cli -j "$(nproc)" >/dev/null
build/example/tools/cli/toneprobe analyze --expect 1000 --low 1000 --high 1000000000
