#!/usr/bin/env bash
# Runs the test executables of a native build under Valgrind's memcheck and
# exits non-zero on any error it reports: invalid reads or writes, use of
# uninitialised values, bad frees, or leaks ("definitely" or "indirectly"
# lost).  The library itself allocates nothing; the executables' GoogleTest
# runtime and libstdc++ keep a few blocks until exit that Valgrind counts as
# "still reachable", which is not an error.  No suppression file is needed.
#
#   scripts/memcheck.sh [BUILD_DIR]     (default build/ci)
#
# Runs: the main suite (toneprobe_tests), the internal pieces, the
# interposition test, the golden digest, and the measurement layer's, the
# sources' and the store's suites (each takes a few seconds under Valgrind, the sources'
# pipe and device tests included).  The no-heap test replaces
# malloc itself, which Valgrind's own allocator would hide, so it is left out;
# so is the flush-to-zero check of the floating-point environment test:
# Valgrind's x86 emulation keeps only MXCSR's rounding mode and drops
# FTZ/DAZ, so a caller's setting cannot be read back under it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/ci}
if ! command -v valgrind >/dev/null 2>&1; then
    echo "memcheck: valgrind not found (Debian package valgrind)" >&2
    exit 1
fi

digest=$(sed -nE 's/^set\(TONEPROBE_GOLDEN_DIGEST "([0-9a-f]+)"\)$/\1/p' tests/golden/CMakeLists.txt)
runs=(
    "tests/toneprobe_tests --gtest_filter=-FpEnvironment.EveryEntryLeavesACallersFlushToZeroAsItWas"
    "tests/toneprobe_internal_tests"
    "tests/toneprobe_interposition_test"
    "tests/golden/toneprobe_golden_digest ${digest}"
    # Less the few accuracy tests that repeat long transforms: the same code
    # runs under memcheck in the shorter tests, and under AddressSanitizer whole.
    "tests/measurement/toneprobe_measurement_tests --gtest_filter=-Paths/SweepResponseOnEitherPath.FindsAndCorrectsAClockOffsetOf500Ppm/*:Paths/SweepResponseOnEitherPath.*/Partitioned:SweepResponse.*FiguresAreTheSameBitsOnEveryBuild:SweepResponse.ReadsTheStimulusItselfAsUnityOverTheWholeBand:FindDelay.AgreesWithTheDirectCorrelationAcrossBlocks:RealTransform.IsTheDftAtEachLength"
    "tests/sources/toneprobe_sources_tests"
    "tests/store/toneprobe_store_tests"
)

log_dir="${build}/memcheck"
mkdir -p "${log_dir}"
passed=0
failed=0
for run in "${runs[@]}"; do
    read -r -a argv <<<"${run}"
    exe="${build}/${argv[0]}"
    name=$(basename "${argv[0]}")
    if [[ ! -x "${exe}" ]]; then
        echo "memcheck: ${exe} is not built" >&2
        failed=$((failed + 1))
        continue
    fi
    log="${log_dir}/${name}.log"
    status=0
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        --track-origins=yes --log-file="${log}" \
        "${exe}" "${argv[@]:1}" >"${log_dir}/${name}.out" 2>&1 || status=$?
    errors=$(sed -nE 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/p' "${log}" | tail -n 1)
    if [[ ${status} -eq 0 && "${errors}" == "0" ]]; then
        echo "memcheck: ${name}: 0 errors"
        passed=$((passed + 1))
    else
        echo "memcheck: ${name}: exit ${status}, ${errors:-?} errors (log ${log})"
        grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|[0-9,]+ bytes in)' "${log}" | head -n 20 || true
        tail -n 5 "${log_dir}/${name}.out"
        failed=$((failed + 1))
    fi
done
echo "${passed} passed, ${failed} failed"
[[ ${failed} -eq 0 ]]
