#!/usr/bin/env bash
# The Python package as a user gets it: builds the wheel with Debian's own
# Python (offline: --no-build-isolation), installs it into a fresh virtual
# environment, runs the package's pytest suite against the installed
# package from a directory where the source package is not importable, and
# runs the Dask example (examples/python/) on a LocalCluster of worker
# processes over a small generated set of recordings.
#   scripts/python-test.sh BUILD_DIR
# Prints "python: N passed, M failed" last (the suite's tests, and the Dask
# example as one test); exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(realpath -m "${1:-build/python}")
rm -rf "${work}"
mkdir -p "${work}"

python=/usr/bin/python3
"${python}" -m venv --system-site-packages "${work}/venv"
venv_python="${work}/venv/bin/python"
echo "python: building the wheel"
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) < 8 ? $(nproc) : 8 ))} \
    "${venv_python}" -m pip wheel --no-build-isolation --no-deps --no-index -w "${work}/wheel" ./python \
    >"${work}/wheel.log" 2>&1 || { tail -n 30 "${work}/wheel.log"; echo "python: 0 passed, 1 failed"; exit 1; }
"${venv_python}" -m pip install --no-deps --no-index "${work}"/wheel/toneprobe-*.whl >"${work}/install.log" 2>&1

passed=0
failed=0
mkdir -p "${work}/run"
cd "${work}/run"  # away from python/, so only the installed package imports
# The tool the suite compares the package with, when the ci preset built it.
if [[ -z "${TONEPROBE_TOOL:-}" && -x "${root}/build/ci/tools/cli/toneprobe" ]]; then
    export TONEPROBE_TOOL="${root}/build/ci/tools/cli/toneprobe"
fi
status=0
"${venv_python}" -m pytest -p no:cacheprovider -q --junitxml="${work}/pytest.xml" "${root}/python/tests" \
    >"${work}/pytest.log" 2>&1 || status=$?
read -r tests failures errors < <("${venv_python}" - "${work}/pytest.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suite = root if root.tag == "testsuite" else root.find("testsuite")
print(suite.get("tests"), suite.get("failures"), suite.get("errors"))
PY
) || { tests=0; failures=0; errors=1; }
bad=$((failures + errors))
passed=$((passed + tests - bad))
failed=$((failed + bad))
tail -n 1 "${work}/pytest.log"
if [[ ${status} -ne 0 ]]; then
    grep -E '^(FAILED|ERROR)' "${work}/pytest.log" || tail -n 30 "${work}/pytest.log"
    if [[ ${bad} -eq 0 ]]; then
        failed=$((failed + 1))
    fi
fi

# The Dask example over four good recordings (one named in bytes that are
# not UTF-8), one distorted one and one in Ogg Vorbis (converted): it must
# report exactly that, and exit 1 for the failing one.
recordings="${work}/recordings"
"${venv_python}" - "${recordings}" <<'PY'
import ctypes, ctypes.util, os, sys, wave
import numpy as np
folder = os.fsencode(sys.argv[1]); os.mkdir(folder)
n = np.arange(48000)
def tone(harmonic=0.0):
    x = 10000 * (np.sin(2 * np.pi * 1000 * n / 48000) + harmonic * np.sin(2 * np.pi * 2000 * n / 48000))
    return np.round(x).astype("<i2")
for name, harmonic in [(b"a-good", 0.0), (b"b-good", 0.0), (b"c-distorted", 0.03), (b"d-good", 0.0),
                       (b"e-\xff", 0.0)]:
    with open(os.path.join(folder, name + b".wav"), "wb") as file, wave.open(file, "wb") as out:
        out.setnchannels(1); out.setsampwidth(2); out.setframerate(48000)
        out.writeframes(tone(harmonic).tobytes())
# Ogg Vorbis through libsndfile: SF_INFO, SFM_WRITE, SF_FORMAT_OGG | SF_FORMAT_VORBIS.
class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]
sndfile = ctypes.CDLL(ctypes.util.find_library("sndfile"))
sndfile.sf_open.restype = ctypes.c_void_p
sndfile.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
sndfile.sf_write_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
sndfile.sf_close.argtypes = [ctypes.c_void_p]
info = SfInfo(0, 48000, 1, 0x200000 | 0x0060, 0, 0)
handle = sndfile.sf_open(os.path.join(folder, b"f-vorbis.ogg"), 0x20, ctypes.byref(info))
samples = tone()
assert handle and sndfile.sf_write_short(handle, samples.ctypes.data, len(samples)) == len(samples)
sndfile.sf_close(handle)
PY
dask_status=0
"${venv_python}" "${root}/examples/python/analyse_folder.py" "${recordings}" --expect 1000 --max-thd-db -40 \
    --convert --workers 2 >"${work}/dask.csv" 2>"${work}/dask.log" || dask_status=$?
verdicts=$(cut -d, -f1,2,5 "${work}/dask.csv" | sed -E "s|^${recordings}/||" | tr '\n' ' ')
expected='file,verdict,reasons a-good.wav,pass, b-good.wav,pass, c-distorted.wav,fail,thd d-good.wav,pass, '
expected+='e-\xff.wav,pass, f-vorbis.ogg,pass, '
if [[ ${dask_status} -eq 1 && "${verdicts}" == "${expected}" ]]; then
    echo "dask example (LocalCluster, 2 worker processes): passed"
    passed=$((passed + 1))
else
    echo "dask example: failed (exit ${dask_status}): ${verdicts}"
    tail -n 20 "${work}/dask.log"
    failed=$((failed + 1))
fi

# The same recordings through a store: written as runs with their
# recordings kept, then analysed again from the list the store keeps.
store_status=0
"${venv_python}" "${root}/examples/python/analyse_folder.py" "${recordings}" --expect 1000 --max-thd-db -40 \
    --convert --workers 2 --store "${work}/runs.sqlite" --keep-recordings "${work}/kept" --station dask \
    >"${work}/dask-store.csv" 2>"${work}/dask-store.log" || store_status=$?
from_store_status=0
"${venv_python}" "${root}/examples/python/analyse_folder.py" --from-store "${work}/runs.sqlite" --expect 1000 \
    --max-thd-db -40 --convert --workers 2 >"${work}/dask-from-store.csv" 2>>"${work}/dask-store.log" \
    || from_store_status=$?
stored=$("${venv_python}" - "${work}/runs.sqlite" "${work}/dask-from-store.csv" <<'PY'
import csv, sys
import toneprobe.store
with toneprobe.store.connect(sys.argv[1]) as store:
    runs = store.runs(station="dask")
    frames = store.frames(runs.run_id)
again = sorted(row["verdict"] for row in csv.DictReader(open(sys.argv[2])))
print(len(runs), sorted(runs.status), len(frames) == runs.frame_count.sum(), again)
PY
) || stored="unreadable"
# The four good WAV files hold the same bytes: the store keeps them once.
expected_stored="6 ['fail', 'pass', 'pass', 'pass', 'pass', 'pass'] True ['fail', 'pass', 'pass']"
if [[ ${store_status} -eq 1 && ${from_store_status} -eq 1 && "${stored}" == "${expected_stored}" ]]; then
    echo "dask example into and from a store: passed"
    passed=$((passed + 1))
else
    echo "dask example into and from a store: failed (exit ${store_status}, ${from_store_status}): ${stored}"
    tail -n 20 "${work}/dask-store.log"
    failed=$((failed + 1))
fi
echo "python: ${passed} passed, ${failed} failed"
[[ ${failed} -eq 0 ]]
