#!/usr/bin/env bash
# Builds the library and the example client, then checks a synthetic 1 kHz
# tone with it: the library's main job on a built-in input.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --minimal
cmake -S . -B build/example -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTONEPROBE_BUILD_EXAMPLES=ON -DTONEPROBE_BUILD_TOOLS=OFF >/dev/null
cmake --build build/example --target toneprobe_tone_check -j "$(nproc)" >/dev/null
build/example/examples/toneprobe_tone_check
