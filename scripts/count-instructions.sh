#!/usr/bin/env bash
# Counts the instructions one call executes, for the Arm builds, under qemu
# user-mode emulation: qemu runs one instruction per translation block
# (-singlestep) and logs every block it executes (-d nochain,exec), so the
# log's lines count the instructions.  A run with two calls less a run with
# one is the cost of one call, without start-up, loading and first-call
# work.  The count is deterministic, and a proxy for time: in-order cores
# such as Cortex-A53/A55 track it closely, large out-of-order cores less so.
# Not part of the test command.
#   scripts/count-instructions.sh [PRESET...]   (default: the four Arm presets)
# prints, per preset, each computation's count and the straightforward code's
# count over the library's; and the count of one swept-response analysis of
# a 1 s sweep at 48 kHz (the measurement layer, which has no straightforward
# counterpart).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [[ ${#presets[@]} -eq 0 ]]; then
    presets=(armv7-gcc armv7-clang arm64-gcc arm64-clang)
fi

scripts/setup-arm.sh >/dev/null

# Instructions of `CALLS` calls of a computation, start-up included.
count() {
    local program=$1 computation=$2 calls=$3
    "${qemu[@]}" -singlestep -d nochain,exec -D /dev/fd/3 "${program}" "${computation}" "${calls}" \
        3>&1 >/dev/null | grep -c '^Trace'
}

one_call() {
    local once twice
    once=$(count "$1" "$2" 1)
    twice=$(count "$1" "$2" 2)
    echo $((twice - once))
}

printf '%-12s %-14s %12s %16s %8s\n' build computation library straightforward ratio
for preset in "${presets[@]}"; do
    case "${preset}" in
        armv7-*|hostile-armv7-*) qemu=(qemu-arm -L /usr/arm-linux-gnueabi) ;;
        arm64-*|hostile-arm64-*) qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
        *) echo "count-instructions: ${preset} is not an Arm preset" >&2; exit 2 ;;
    esac
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}" --target toneprobe_instruction_count -j 8 >/dev/null
    cpu=$(sed -n 's/^TONEPROBE_QEMU_CPU:STRING=//p' "build/${preset}/CMakeCache.txt")
    qemu+=(-cpu "${cpu}")
    program="build/${preset}/bench/toneprobe_instruction_count"
    for computation in dif_fft apply_fft256; do
        library=$(one_call "${program}" "${computation}")
        plain=$(one_call "${program}" "straightforward_${computation}")
        ratio=$(awk -v a="${plain}" -v b="${library}" 'BEGIN { printf "%.2f", a / b }')
        printf '%-12s %-14s %12d %16d %8s\n' "${preset}" "${computation}" "${library}" "${plain}" "${ratio}"
    done
    printf '%-12s %-14s %12d %16s %8s\n' "${preset}" response_1s "$(one_call "${program}" response_1s)" - -
done
