#!/usr/bin/env bash
# Builds the library every way it ships and runs every test:
#   - x86-64 with GCC and with Clang: the whole suite, warnings as errors;
#   - 32-bit Arm (armv7-a, NEON, softfp) with GCC and with Clang: the whole
#     suite under qemu-arm emulating a Cortex-A9;
#   - 64-bit Arm (AArch64, armv8-a) with GCC and with Clang: the whole suite
#     under qemu-aarch64 emulating a Cortex-A53;
#   - x86-64-v3 with GCC and with Clang (a CPU with fused multiply-add): the
#     whole suite;
#   - Arm neon-vfpv4 with GCC and with Clang (fused multiply-add too): the
#     golden digest and the shared-object check.
#   - x86-64 with AddressSanitizer and UndefinedBehaviorSanitizer (the whole
#     suite), ThreadSanitizer (the threading tests), and libFuzzer (each fuzz
#     target for a few seconds);
#   - valgrind memcheck over the x86-64 GCC build's test programs;
#   - one AAR packed from both Arm builds, checked as an app receives it;
#   - the Python package: its wheel installed into a fresh virtual
#     environment, its pytest suite and the Dask example;
#   - hostile user flags (x86-64 -Ofast -march=native, 32-bit Arm -O3
#     -ffast-math, AArch64 -O3 -ffast-math -march=armv8.3-a), GCC and Clang:
#     the golden digest, kernel equivalence and the shared-object check.
# All builds must give the same golden digest.  Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/setup-arm.sh

jobs=$(nproc)
presets=(ci ci-clang asan-ubsan tsan fuzz armv7-gcc armv7-clang arm64-gcc arm64-clang
         digest-armv7-vfpv4-gcc digest-armv7-vfpv4-clang
         hostile-x86-64-gcc hostile-x86-64-clang hostile-armv7-gcc hostile-armv7-clang
         hostile-arm64-gcc hostile-arm64-clang)
if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo; then
    presets+=(x86-64-v3-gcc x86-64-v3-clang)
else
    echo "test: this CPU lacks AVX2/FMA; skipping the x86-64-v3 builds"
fi

passed=0
failed=0
failed_presets=()
for preset in "${presets[@]}"; do
    echo "=== ${preset}"
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}" -j "${jobs}" >/dev/null
    log="build/${preset}/ctest.log"
    status=0
    ctest --preset "${preset}" -j "${jobs}" >"${log}" 2>&1 || status=$?
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "${log}" | tail -n 1 || true)
    if [[ -z "${summary}" ]]; then
        cat "${log}"
        echo "test: ${preset}: ctest printed no summary" >&2
        failed=$((failed + 1))
        failed_presets+=("${preset}")
        continue
    fi
    echo "${summary}"
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"${summary}")
    bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"${summary}")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    if [[ ${status} -ne 0 ]]; then
        sed -n '/The following tests FAILED/,$p' "${log}"
        failed_presets+=("${preset}")
    fi
done

# Valgrind memcheck over the GCC build's test programs; counts as one test.
echo "=== memcheck (ci)"
if scripts/memcheck.sh build/ci >build/ci/memcheck.log 2>&1; then
    echo "memcheck: passed"
    passed=$((passed + 1))
else
    tail -n 20 build/ci/memcheck.log
    echo "memcheck: failed (log in build/ci/memcheck.log)"
    failed=$((failed + 1))
fi

# One Android Archive holding both Arm ABIs, packed from the GCC builds above
# and checked as an app would receive it; counts as one test.
echo "=== aar (both ABIs)"
aar_dir=build/aar
aar_libs=(--lib armeabi-v7a=build/armv7-gcc/src/libtoneprobe.so
          --lib arm64-v8a=build/arm64-gcc/src/libtoneprobe.so)
# The version, read from the header as CMakeLists.txt reads it; NDK 23 is the
# stand-in tests/aar/CMakeLists.txt uses for builds without the NDK.
aar_version=""
for part in MAJOR MINOR PATCH; do
    n=$(sed -nE "s/^#define TONEPROBE_VERSION_${part} ([0-9]+)\$/\\1/p" include/toneprobe.h)
    aar_version+="${aar_version:+.}${n}"
done
aar_args=(--header include/toneprobe.h --license LICENSE --version "${aar_version}" --ndk 23)
aar_error=""
mkdir -p "${aar_dir}"
rm -f -- "${aar_dir}/pack.log" "${aar_dir}/check.log"
if ! aar=$(bash tools/pack_aar.sh "${aar_libs[@]}" "${aar_args[@]}" --out "${aar_dir}" \
        2>"${aar_dir}/pack.log"); then
    aar_error=$(tr -s '\n' ' ' <"${aar_dir}/pack.log")
    aar_error=${aar_error% }
    aar_error=${aar_error:-pack_aar.sh failed}
elif ! bash tests/aar/check_aar.sh --aar "${aar}" "${aar_libs[@]}" "${aar_args[@]}" \
        >"${aar_dir}/check.log" 2>&1; then
    aar_error="check_aar.sh found problems in ${aar} (log in ${aar_dir}/check.log)"
fi
if [[ -z "${aar_error}" ]]; then
    echo "aar (both ABIs): passed"
    passed=$((passed + 1))
else
    echo "aar (both ABIs): failed: ${aar_error}"
    grep -E '^FAIL|^check_aar' "${aar_dir}/check.log" 2>/dev/null || true
    failed=$((failed + 1))
fi

# The Python package: wheel, fresh virtual environment, its pytest suite
# against the installed package, and the Dask example; counts its tests.
echo "=== python (wheel, venv, pytest, dask example)"
python_status=0
TONEPROBE_TOOL="${PWD}/build/ci/tools/cli/toneprobe" scripts/python-test.sh build/python >build/python-test.log 2>&1 || python_status=$?
python_summary=$(grep -E '^python: [0-9]+ passed, [0-9]+ failed$' build/python-test.log | tail -n 1 || true)
if [[ -n "${python_summary}" ]]; then
    passed=$((passed + $(sed -E 's/python: ([0-9]+) passed.*/\1/' <<<"${python_summary}")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed/\1/' <<<"${python_summary}")))
fi
if [[ ${python_status} -ne 0 || -z "${python_summary}" ]]; then
    tail -n 30 build/python-test.log
    if [[ -z "${python_summary}" ]]; then
        failed=$((failed + 1))
    fi
else
    echo "${python_summary}"
fi

if [[ ${#failed_presets[@]} -gt 0 ]]; then
    echo "test: failures in ${failed_presets[*]} (logs in build/<preset>/ctest.log)"
fi
echo "${passed} passed, ${failed} failed"
[[ ${failed} -eq 0 && ${#failed_presets[@]} -eq 0 ]]
