"""toneprobe.steps and toneprobe.response(steps=...): the stepped sine as
the tool takes it.  A recording made here (a peaking path with a delay, a
2nd harmonic) read by the package and by the tool's `response --steps
--json` gives the same figures to the bit; the assertion lists a failing
step's point.

The tool is TONEPROBE_TOOL (scripts/python-test.sh points it at build/ci's
toneprobe when there is one); without it the comparisons with the tool are
skipped."""

import json
import math
import os
import subprocess

import numpy as np
import pytest
import toneprobe
from conftest import write_wav
from toneprobe.pytest_plugin import assert_response

from test_response import biquad, exact_db, peaking, to_int16

RATE = 48000
STEPS = dict(per_octave=3, step_seconds=0.15, settle=0.04)
TOOL_STEPS = ["--steps", "100:10000", "--per-octave", "3", "--step-seconds", "0.15", "--settle", "0.04"]
MASK = {"reference_hz": 1000, "upper": [(100, 3), (10000, 3)], "lower": [(100, -3), (10000, -3)],
        "max_thd_db": [(100, -30), (10000, -30)], "polarity": "normal"}
PLAN = """[response]
reference_hz = 1000
upper = [[100, 3], [10000, 3]]
lower = [[100, -3], [10000, -3]]
max_thd_db = [[100, -30], [10000, -30]]
polarity = "normal"
"""


def tool():
    path = os.environ.get("TONEPROBE_TOOL", "")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("no toneprobe tool (TONEPROBE_TOOL) to compare with")
    return path


def run_tool(*args):
    done = subprocess.run([tool(), *map(str, args)], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture(scope="module")
def stimulus():
    return toneprobe.steps(100, 10000, RATE, **STEPS)


def path_through(stimulus, gain_db=6.0, delay=29):
    """The stepped sine through a +gain_db peaking band at 3 kHz (Q 2), half
    the level, a 2nd harmonic at -40 dB and `delay` samples late."""
    b, a = peaking(3000, gain_db, 2)
    y = 0.5 * biquad(b, a, stimulus.astype(float))
    y = y + 0.01 * y * y / 16384
    return to_int16(np.concatenate([np.zeros(delay), y])), (b, a)


def same_bits(got, want):
    """A float as the tool's JSON writes it: null for what is not finite."""
    return (want is None and not math.isfinite(got)) or (want is not None and np.float64(got).tobytes()
                                                         == np.float64(want).tobytes())


def test_the_stimulus_is_what_generate_writes(stimulus, tmp_path):
    import wave
    plan_steps = 3 * math.log2(10000 / 100)
    assert stimulus.dtype == np.int16
    assert len(stimulus) > round(0.5 * RATE) + math.floor(plan_steps) * round(0.15 * RATE)
    code, _, err = run_tool("generate", *TOOL_STEPS, tmp_path / "steps.wav")
    assert code == 0, err
    with wave.open(str(tmp_path / "steps.wav")) as w:
        written = np.frombuffer(w.readframes(w.getnframes()), "<i2")
    np.testing.assert_array_equal(stimulus, written)


def test_a_stepped_response_is_the_tools_to_the_bit(stimulus, tmp_path):
    recording, _ = path_through(stimulus)
    path = write_wav(tmp_path / "recording.wav", recording)
    (tmp_path / "plan.toml").write_text(PLAN)
    got = toneprobe.response(path, steps=(100, 10000), mask=MASK, **STEPS)
    from_array = toneprobe.response(recording, RATE, steps=(100, 10000), mask=MASK, **STEPS)
    code, out, err = run_tool("response", path, *TOOL_STEPS, "--plan", tmp_path / "plan.toml", "--json")
    assert code == 1 and err == "", err
    [want] = json.loads(out)["responses"]
    # The path's +6 dB band fails the floating mask at the steps beside 3 kHz.
    assert want["reasons"] == ["response_high"] and list(got.reasons) == want["reasons"]
    assert got.polarity == want["polarity"] == "normal" and got.drift_ppm is None is want["drift_ppm"]
    for name in ("delay_ms", "clarity", "offset_db"):
        assert same_bits(getattr(got, name), want[name]), name
    assert [tuple(f) for f in got.failures] == [(f["reason"], f["frequency_hz"], f["by_db"]) for f in want["failures"]]
    assert len(got) == len(want["points"]) == len(got.steps) == len(want["steps"]) == 21
    for column in toneprobe.POINT_COLUMNS:
        np.testing.assert_array_equal(got.points[column], from_array.points[column])
        for i, point in enumerate(want["points"]):
            assert same_bits(got.points[column][i], point[column]), (column, i)
    for step, shown in zip(got.steps, want["steps"]):
        for name, value in step._asdict().items():
            if isinstance(value, float):
                assert same_bits(value, shown[name]), (name, step.frequency_hz)
            else:
                assert (list(value) if name == "reasons" else value) == shown[name], (name, step.frequency_hz)
    assert got.steps == from_array.steps


def test_the_steps_read_the_exact_response_and_the_assertion_lists_the_failing_ones(stimulus):
    recording, (b, a) = path_through(stimulus, delay=0)
    got = toneprobe.response(recording, RATE, steps=(100, 10000), **STEPS)
    assert got.passed and got.frequency_hz.dtype == np.float64
    np.testing.assert_array_equal(got.frequency_hz, [s.frequency_hz for s in got.steps])
    assert np.max(np.abs(got.response_db - exact_db(b, a, got.frequency_hz, 0.5))) < 0.1
    with pytest.raises(AssertionError) as raised:
        assert_response(recording, RATE, steps=(100, 10000), mask=MASK, **STEPS)
    failing = toneprobe.response(recording, RATE, steps=(100, 10000), mask=MASK, **STEPS)
    assert failing.failures and {f.reason for f in failing.failures} == {"response_high"}
    message = str(raised.value)
    assert message.startswith("the response fails: response_high")
    for failure in failing.failures:
        assert 2000 < failure.frequency_hz < 5000
        assert f"response_high at {failure.frequency_hz:.1f} Hz: {failure.by_db:.2f} dB above the upper curve" in message


@pytest.mark.parametrize("settings, message", [
    (dict(steps=(100, 10000), sweep=(20, 20000)), "give one of them"),
    (dict(steps=(100, 10000), seconds=1.0), "seconds goes with sweep"),
    (dict(steps=(100, 10000), resolution=12), "resolution goes with sweep"),
    (dict(steps=(100, 10000), smoothing=6), "smoothing goes with sweep"),
    (dict(per_octave=3), "per_octave goes with steps"),
    (dict(sweep=(20, 20000), settle=0.05), "settle goes with steps"),
    (dict(steps=(100, 30000)), "Nyquist"),
    (dict(steps=(100, 10000), step_seconds=0.05), "step"),
])
def test_settings_of_the_other_stimulus_and_what_the_layer_refuses(stimulus, settings, message):
    with pytest.raises(ValueError, match=message):
        toneprobe.response(stimulus, RATE, **settings)
